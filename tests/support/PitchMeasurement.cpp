/*
 * Measures pitch and level by evaluating a Hann-windowed spectrum at single frequencies, and makes
 * the tones to measure. measurePeakFrequency scans a grid and then refines around the best point,
 * while measureAmplitude scales one such evaluation; both rest on windowedMagnitude, whose cost is
 * one pass over the samples per frequency.
 */
#include "tests/support/PitchMeasurement.h"

#include <cmath>

namespace tavrin::test
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

/** |sum of w[i] x[i] e^(-j 2 pi f i / rate)| with a Hann window. */
double windowedMagnitude (const float* x, int samples, double rate, double hz)
{
    const double step = twoPi * hz / rate;
    // The symmetric window reaches zero on the last sample, so samples must be at least 2.
    const double windowStep = twoPi / static_cast<double> (samples - 1);
    // Rotating phasors keep this O(n) without a sin/cos per sample.
    double cr = 1.0, ci = 0.0;
    // One step of e^(-j step); multiplying by it moves the phasor on by one sample.
    const double sr = std::cos (step), si = -std::sin (step);
    double re = 0.0, im = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (windowStep * i);
        const double v = w * static_cast<double> (x[i]);
        re += v * cr;
        im += v * ci;
        const double nr = cr * sr - ci * si;
        ci = cr * si + ci * sr;
        cr = nr;
        if ((i & 1023) == 1023)
        {
            // Renormalise the phasor so rounding does not let it drift.
            const double m = std::sqrt (cr * cr + ci * ci);
            cr /= m;
            ci /= m;
        }
    }
    return std::sqrt (re * re + im * im);
}
} // namespace

double measurePeakFrequency (const float* x, int samples, double rate, double lowHz, double highHz)
{
    const double bin = rate / samples;
    // A quarter of a bin, far narrower than the Hann main lobe of four bins, so the scan cannot
    // step over a peak. One second of signal gives a step of 0.25 Hz.
    const double gridStep = bin * 0.25;
    // Starting below zero lets the first frequency win even in silence.
    double bestHz = lowHz, bestMagnitude = -1.0;
    for (double f = lowHz; f <= highHz; f += gridStep)
    {
        const double m = windowedMagnitude (x, samples, rate, f);
        if (m > bestMagnitude)
        {
            bestMagnitude = m;
            bestHz = f;
        }
    }

    // Golden-section search inside the neighbouring grid cells.
    const double ratio = 0.6180339887498949;
    double a = bestHz - gridStep, b = bestHz + gridStep;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double mc = windowedMagnitude (x, samples, rate, c), md = windowedMagnitude (x, samples, rate, d);
    // Each pass keeps 0.618 of the interval; from 0.5 Hz about 23 passes reach the limit.
    while (b - a > 1e-5)
    {
        if (mc > md)
        {
            b = d;
            // The golden ratio makes the old inner point fall on the new one, so each pass needs
            // just one new evaluation.
            d = c;
            md = mc;
            c = b - ratio * (b - a);
            mc = windowedMagnitude (x, samples, rate, c);
        }
        else
        {
            a = c;
            c = d;
            mc = md;
            d = a + ratio * (b - a);
            md = windowedMagnitude (x, samples, rate, d);
        }
    }
    return 0.5 * (a + b);
}

double measureAmplitude (const float* x, int samples, double rate, double hz)
{
    // A Hann window sums to (n - 1) / 2; a sine of amplitude A gives A / 2 of that at its frequency.
    return windowedMagnitude (x, samples, rate, hz) * 4.0 / static_cast<double> (samples - 1);
}

double centsBetween (double measured, double reference) { return 1200.0 * std::log2 (measured / reference); }

double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

std::vector<float> makeHarmonicTone (double rate, int samples, double hz, int partials, double maxPartialHz,
                                     float amplitude, double phase)
{
    std::vector<float> out (static_cast<size_t> (samples), 0.0f);
    for (int h = 1; h <= partials; ++h)
    {
        if (h * hz > maxPartialHz)
            break;
        const double a = static_cast<double> (amplitude) / h;
        // Scaling the phase by h shifts all partials by the same time, so the waveform keeps its
        // shape.
        for (int i = 0; i < samples; ++i)
            out[static_cast<size_t> (i)] += static_cast<float> (a * std::sin (twoPi * h * hz * i / rate + phase * h));
    }
    return out;
}

} // namespace tavrin::test
