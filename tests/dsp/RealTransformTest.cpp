#include "dsp/FftwArray.h"
#include "dsp/RealTransform.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using tavrin::RealTransform;

/** The bound the transforms are held to: -110 dB of full scale. */
constexpr double transformBound = 3.16e-6;

/** Hann-windowed frame of a signal, as the pitch shifter transforms it. */
std::vector<double> windowedFrame (const std::vector<float>& x, int start, int length)
{
    std::vector<double> frame (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        frame[static_cast<size_t> (i)] = x[static_cast<size_t> (start + i)]
                                         * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / length));
    return frame;
}

/** Bins 0 to n / 2 of the transform of a real frame, summed directly in double precision. */
std::vector<std::complex<double>> directTransform (const std::vector<double>& x)
{
    const auto n = x.size();
    std::vector<double> cosine (n), sine (n);
    for (size_t i = 0; i < n; ++i)
    {
        cosine[i] = std::cos (juce::MathConstants<double>::twoPi * static_cast<double> (i) / static_cast<double> (n));
        sine[i] = std::sin (juce::MathConstants<double>::twoPi * static_cast<double> (i) / static_cast<double> (n));
    }
    std::vector<std::complex<double>> spectrum (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0, angle = 0; i < n; ++i, angle = (angle + k) % n)
        {
            re += x[i] * cosine[angle];
            im -= x[i] * sine[angle];
        }
        spectrum[k] = { re, im };
    }
    return spectrum;
}

struct TransformCase
{
    const char* name;
    int length;
    int signal; // 0 the sung phrase, 1 white noise, 2 a full-scale sine
};

std::vector<float> signalFor (const TransformCase& c)
{
    if (c.signal == 0)
        return tavrin::test::makeSungPhrase (48000.0, 3 * c.length, 0);
    if (c.signal == 1)
        return tavrin::test::makeNoise (9, 3 * c.length, 1.0);
    std::vector<float> x (static_cast<size_t> (3 * c.length));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (std::sin (0.37 * static_cast<double> (i)));
    return x;
}
} // namespace

// The forward transform against a direct double-precision sum, bin by bin, relative to the peak bin of a full-scale
// sinusoid (n / 4 under the window), and the inverse of the exact spectrum against the frame, relative to full scale:
// both within -110 dB. Lengths are those of 48, 44.1 and 96 kHz, and short ones whose half is odd.
TEST (RealTransform, ForwardAndInverseStayWithinMinus110DbOfADirectDoublePrecisionTransform)
{
    const TransformCase cases[] = {
        { "48 kHz, the sung phrase", 4608, 0 }, { "48 kHz, noise", 4608, 1 },   { "48 kHz, full-scale sine", 4608, 2 },
        { "44.1 kHz, the sung phrase", 4320, 0 }, { "96 kHz, noise", 9216, 1 }, { "half odd", 18, 1 },
        { "shortest", 4, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int n = c.length;
        RealTransform transform;
        transform.prepare (n);
        auto time = tavrin::allocateFftw<float> (n);
        auto spectrum = tavrin::allocateFftw<float> (n + 2);
        auto exactSpectrum = tavrin::allocateFftw<float> (n + 2);
        const auto x = signalFor (c);
        double forwardError = 0.0, inverseError = 0.0;
        for (int start : { 0, n / 2, n })
        {
            const auto frame = windowedFrame (x, start, n);
            for (int i = 0; i < n; ++i)
                time[i] = static_cast<float> (frame[static_cast<size_t> (i)]);
            transform.forward (time.get(), spectrum.get());
            // What the transform was given, exactly: the frame rounded to single precision.
            std::vector<double> given (static_cast<size_t> (n));
            for (int i = 0; i < n; ++i)
                given[static_cast<size_t> (i)] = static_cast<float> (frame[static_cast<size_t> (i)]);
            const auto exact = directTransform (given);
            for (int k = 0; k <= n / 2; ++k)
            {
                const std::complex<double> fast { spectrum[2 * k], spectrum[2 * k + 1] };
                forwardError = std::max (forwardError, std::abs (fast - exact[static_cast<size_t> (k)]) / (0.25 * n));
                exactSpectrum[2 * k] = static_cast<float> (exact[static_cast<size_t> (k)].real());
                exactSpectrum[2 * k + 1] = static_cast<float> (exact[static_cast<size_t> (k)].imag());
            }
            EXPECT_EQ (spectrum[1], 0.0f);
            EXPECT_EQ (spectrum[n + 1], 0.0f);

            transform.inverse (exactSpectrum.get(), time.get());
            for (int i = 0; i < n; ++i)
                inverseError = std::max (inverseError, std::abs (static_cast<double> (time[i]) / n - given[static_cast<size_t> (i)]));
        }
        char figure[96];
        std::snprintf (figure, sizeof figure, "forward %.1f dB, inverse %.1f dB", 20.0 * std::log10 (forwardError + 1e-30),
                       20.0 * std::log10 (inverseError + 1e-30));
        RecordProperty (std::string ("error_") + std::to_string (n) + "_" + std::to_string (c.signal), figure);
        EXPECT_LE (forwardError, transformBound) << figure;
        EXPECT_LE (inverseError, transformBound) << figure;
    }
}
