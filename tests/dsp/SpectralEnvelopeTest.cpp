#include "dsp/RealTransform.h"
#include "dsp/SpectralEnvelope.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
/** The envelope as first written: the running maximum from block-wise forward and backward maxima (van Herk /
    Gil-Werman), a box from one running sum in double, the floor and the inverse. */
void referenceEnvelope (const std::vector<float>& magnitude, int width, std::vector<float>& level, std::vector<float>& inverse)
{
    const int bins = static_cast<int> (magnitude.size()), last = bins - 1;
    const int below = width / 2, above = width - 1 - below;
    std::vector<float> forward (magnitude.size()), backward (magnitude.size()), windowMaximum (magnitude.size());
    for (int start = 0; start < bins; start += width)
    {
        const int end = std::min (bins, start + width);
        forward[static_cast<size_t> (start)] = magnitude[static_cast<size_t> (start)];
        for (int k = start + 1; k < end; ++k)
            forward[static_cast<size_t> (k)] = std::max (forward[static_cast<size_t> (k - 1)], magnitude[static_cast<size_t> (k)]);
        backward[static_cast<size_t> (end - 1)] = magnitude[static_cast<size_t> (end - 1)];
        for (int k = end - 2; k >= start; --k)
            backward[static_cast<size_t> (k)] = std::max (backward[static_cast<size_t> (k + 1)], magnitude[static_cast<size_t> (k)]);
    }
    for (int k = 0; k < bins; ++k)
        windowMaximum[static_cast<size_t> (k)] = std::max (backward[static_cast<size_t> (std::max (0, k - below))],
                                                           forward[static_cast<size_t> (std::min (last, k + above))]);
    std::vector<double> sum (magnitude.size() + 1, 0.0);
    for (int k = 0; k < bins; ++k)
        sum[static_cast<size_t> (k + 1)] = sum[static_cast<size_t> (k)] + windowMaximum[static_cast<size_t> (k)];
    level.assign (magnitude.size(), 0.0f);
    float peak = 0.0f;
    for (int k = 0; k < bins; ++k)
    {
        const int lo = std::max (0, k - below), hi = std::min (last, k + above);
        const double box = sum[static_cast<size_t> (hi + 1)] - sum[static_cast<size_t> (lo)];
        level[static_cast<size_t> (k)] = static_cast<float> (hi - lo + 1 == width ? box * (1.0 / width) : box / (hi - lo + 1));
        peak = std::max (peak, level[static_cast<size_t> (k)]);
    }
    inverse.assign (magnitude.size(), 0.0f);
    for (int k = 0; k < bins; ++k)
    {
        level[static_cast<size_t> (k)] = std::max (level[static_cast<size_t> (k)], std::max (peak * 1.0e-5f, 1.0e-30f));
        inverse[static_cast<size_t> (k)] = 1.0f / level[static_cast<size_t> (k)];
    }
}

/** Magnitudes of Hann-windowed frames of the test voice (both channels summed, as the shifter links them). */
std::vector<std::vector<float>> voiceSpectra (int length, int frames)
{
    const int hop = length / 3;
    const auto left = tavrin::test::makeSungPhrase (48000.0, length + frames * hop, 0);
    const auto right = tavrin::test::makeSungPhrase (48000.0, length + frames * hop, 1);
    tavrin::RealTransform transform;
    transform.prepare (length);
    auto time = tavrin::allocateFftw<float> (length), spectrum = tavrin::allocateFftw<float> (length + 2);
    std::vector<std::vector<float>> spectra;
    for (int f = 0; f < frames; ++f)
    {
        std::vector<float> summed (static_cast<size_t> (length / 2 + 1), 0.0f);
        for (const auto* x : { &left, &right })
        {
            for (int i = 0; i < length; ++i)
                time[i] = (*x)[static_cast<size_t> (f * hop + i)]
                          * static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / length));
            transform.forward (time.get(), spectrum.get());
            for (size_t k = 0; k < summed.size(); ++k)
                summed[k] += std::hypot (spectrum[2 * static_cast<int> (k)], spectrum[2 * static_cast<int> (k) + 1]);
        }
        spectra.push_back (summed);
    }
    return spectra;
}
} // namespace

// The envelope against its first form, over frames of the test voice and smoothing widths from the narrowest to a
// quarter of the bins: the running maximum is exact either way, and the box sums in double differ only in the order
// of their additions, which reaches the single-precision levels (and their inverses) at a few parts in 1e8 at most.
TEST (SpectralEnvelope, MatchesItsFirstFormWithin120Db)
{
    const auto spectra = voiceSpectra (4608, 24);
    const int bins = static_cast<int> (spectra.front().size());
    tavrin::SpectralEnvelope envelope;
    envelope.configure (bins);
    double worst = 0.0;
    for (int width : { 2, 3, 7, 21, 22, 64, 97, bins / 4 })
    {
        SCOPED_TRACE (width);
        for (const auto& magnitude : spectra)
        {
            std::vector<float> level, inverse;
            referenceEnvelope (magnitude, width, level, inverse);
            envelope.estimate (magnitude.data(), width);
            for (int k = 0; k < bins; ++k)
            {
                worst = std::max (worst, std::abs (static_cast<double> (envelope.level()[k]) / level[static_cast<size_t> (k)] - 1.0));
                worst = std::max (worst, std::abs (static_cast<double> (envelope.inverse()[k]) / inverse[static_cast<size_t> (k)] - 1.0));
            }
        }
    }
    char figure[48];
    std::snprintf (figure, sizeof figure, "%.3g (%.1f dB)", worst, 20.0 * std::log10 (worst + 1e-30));
    RecordProperty ("largest_relative_difference", figure);
    EXPECT_LE (worst, 1.0e-6) << figure;
}
