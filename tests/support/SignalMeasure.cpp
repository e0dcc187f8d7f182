/*
 * Synthesises repeatable test signals and measures pitch, level, formants, clicks and differences
 * in recorded ones. The generators work from their arguments alone, noise included, so equal
 * arguments give equal samples. Frequency and formant searches are both built on the
 * single-frequency magnitude, and the click measure on the high-pass filter. The measuring
 * functions that take a start and a length do not check them, so the stretch must lie inside the
 * vector and the length must be above zero.
 */
#include "tests/support/SignalMeasure.h"

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

namespace tavrin::test
{

std::vector<float> makeHarmonicTone (double rate, double f0, int samples, int harmonics, double amplitude)
{
    std::vector<float> x (static_cast<size_t> (std::max (0, samples)));
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The phase is computed from the sample index instead of being summed up, so rounding
        // errors do not build up over long tones.
        const double phase = juce::MathConstants<double>::twoPi * f0 * static_cast<double> (i) / rate;
        double s = 0.0;
        // Partials stop at 0.45 of the rate, short of the Nyquist limit, so none alias: at 48 kHz
        // and 1000 Hz the last is the 21st. The offset growing with h squared keeps the partials
        // from peaking together.
        for (int h = 1; h <= harmonics && h * f0 < 0.45 * rate; ++h)
            s += std::sin (phase * h + 0.3 * h * h) / h;
        x[i] = static_cast<float> (amplitude * s);
    }
    return x;
}

std::vector<float> makeShapedHarmonicTone (double rate, double f0, int samples, double (*envelopeAt) (double), double amplitude)
{
    std::vector<double> gains;
    // The envelope is asked once per harmonic, before the sample loop. A fundamental above zero is
    // required, or the loop would not reach its end.
    for (int h = 1; h * f0 < 0.45 * rate; ++h)
        gains.push_back (envelopeAt (h * f0));
    std::vector<float> x (static_cast<size_t> (std::max (0, samples)));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * f0 * static_cast<double> (i) / rate;
        double s = 0.0;
        // The index starts at 0 for the first harmonic, hence h + 1 in the phase; the fundamental
        // thus gets no phase offset.
        for (size_t h = 0; h < gains.size(); ++h)
            s += gains[h] * std::sin (phase * static_cast<double> (h + 1) + 0.3 * static_cast<double> (h * h));
        x[i] = static_cast<float> (amplitude * s);
    }
    return x;
}

std::vector<float> makeSungPhrase (double rate, int samples, int channel)
{
    struct Note { double start, note; };
    // Start times in seconds with fractional MIDI notes. They must stay in ascending order,
    // because the search below stops at the first note that is not yet due.
    constexpr Note notes[] = { { 0.00, 57.3 }, { 0.36, 60.35 }, { 0.72, 64.62 }, { 1.10, 62.2 }, { 1.42, 67.4 } };
    constexpr double period = 1.8, glide = 0.04, restStart = 1.02, restEnd = 1.10, sibilantStart = 1.30, sibilantEnd = 1.36;
    constexpr int partials = 40;

    // Any channel but 0 comes one sample later, a little quieter and with its own breath noise.
    // The hiss has the same seed for both, so the sibilant is common to the channels.
    const int delay = channel == 0 ? 0 : 1;
    const double gain = channel == 0 ? 0.3 : 0.24;
    const auto breath = makeNoise (channel == 0 ? 101u : 202u, samples, 0.0015);
    const auto hiss = makeNoise (303u, samples + 1, 1.0);
    std::vector<float> x (static_cast<size_t> (std::max (0, samples)));
    double phase = 0.0, hissLow = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = std::fmod (static_cast<double> (std::max (0, i - delay)) / rate, period);
        // Pitch: each note from its start, the glide into it over the previous one's last 40 ms.
        int current = 0;
        while (current + 1 < 5 && t >= notes[current + 1].start - glide)
            ++current;
        // During the glide the pitch is interpolated between the two notes: at t = 0.34 the second
        // note is current, half of its 40 ms glide is over, and the note is 57.3 + 3.05 / 2 =
        // 58.825.
        double note = notes[current].note;
        if (current > 0 && t < notes[current].start)
            note = notes[current - 1].note + (notes[current].note - notes[current - 1].note) * (t - (notes[current].start - glide)) / glide;
        const double sinceStart = t - notes[current].start;
        // Vibrato of a quarter semitone either way sets in 0.1 s after the note's start; during
        // the glide the time since the start is negative, so there is none.
        note += sinceStart > 0.1 ? 0.25 * std::sin (juce::MathConstants<double>::twoPi * 5.5 * sinceStart) : 0.0;
        const double f0 = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
        // Adding up the phase keeps the waveform continuous while the pitch moves.
        phase += juce::MathConstants<double>::twoPi * f0 / rate;
        // Whole turns are removed, which leaves the sine of every integer multiple of the phase
        // unchanged.
        if (phase > 1.0e4)
            phase -= juce::MathConstants<double>::twoPi * std::floor (phase / juce::MathConstants<double>::twoPi);

        // Level: a 20 ms onset, a rest with 15 ms edges, a fade at the end of the phrase.
        double level = std::min (1.0, t / 0.02) * std::min (1.0, (period - t) / 0.05);
        // The larger of a falling and a rising ramp: the level drops from 1 at 1.005 s to 0 at
        // 1.02 s, stays there while both are negative, and climbs back between 1.085 and 1.10 s.
        if (t > restStart - 0.015 && t < restEnd)
            level *= std::clamp (std::max ((restStart - t) / 0.015, (t - (restEnd - 0.015)) / 0.015), 0.0, 1.0);
        double s = 0.0;
        for (int h = 1; h <= partials && h * f0 < 0.45 * rate; ++h)
        {
            const double f = h * f0;
            // Beyond the 1 / h slope, upper partials are damped further: by a half at 1500 Hz and
            // to a fifth at 3000 Hz.
            s += std::sin (phase * h + 0.3 * h * h) / (h * (1.0 + (f / 1500.0) * (f / 1500.0)));
        }
        // The sibilant: white noise with its lows taken out by a one-pole high-pass.
        const double white = hiss[static_cast<size_t> (std::max (0, i - delay))];
        // The filter runs outside the sibilant too, so it has settled by the time the sibilant
        // starts.
        hissLow += (white - hissLow) * 0.3;
        const double sibilant = t > sibilantStart && t < sibilantEnd ? 0.08 * (white - hissLow) : 0.0;
        // Breath is added after the level, so a faint noise remains through the rest.
        x[static_cast<size_t> (i)] = static_cast<float> (gain * (level * s + sibilant) + breath[static_cast<size_t> (i)]);
    }
    return x;
}

std::vector<float> makeNoise (uint32_t seed, int samples, double amplitude)
{
    std::vector<float> x (static_cast<size_t> (std::max (0, samples)));
    // Seed 0 is replaced by 1, so these two seeds give the same noise.
    uint32_t state = seed == 0 ? 1u : seed;
    for (auto& v : x)
    {
        // The generator relies on unsigned arithmetic wrapping at 32 bits.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits are scaled to the range from -1 up to just below 1: 0 gives -1 and
        // 8388608 gives 0.
        v = static_cast<float> (amplitude * ((state >> 8) * (2.0 / 16777216.0) - 1.0));
    }
    return x;
}

double residualDb (const std::vector<float>& a, const std::vector<float>& b, int offset, int start, int length)
{
    double error = 0.0, energy = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        // Sample i of b is compared with sample i + offset of a, so a positive offset suits an a
        // that lags behind. Both indices must stay in range.
        const double reference = b[static_cast<size_t> (i)];
        const double d = a[static_cast<size_t> (i + offset)] - reference;
        error += d * d;
        energy += reference * reference;
    }
    // The tiny terms keep the logarithm finite: two silent stretches give 0 dB, and equal ones
    // with energy 1 give -3000 dB.
    return 10.0 * std::log10 ((error + 1.0e-300) / (energy + 1.0e-300));
}

double windowedMagnitude (const std::vector<float>& x, int start, int length, double rate, double hz)
{
    // Rotating phasor recurrences, renormalised now and then, keep this exact enough in double.
    const double w = juce::MathConstants<double>::twoPi * hz / rate;
    const double cw = std::cos (w), sw = std::sin (w);
    const double cv = std::cos (juce::MathConstants<double>::twoPi / length), sv = std::sin (juce::MathConstants<double>::twoPi / length);
    // One phasor turns at the measured frequency, the other once over the stretch; the real part
    // of the second yields the Hann window.
    double pr = 1.0, pi = 0.0, vr = 1.0, vi = 0.0, re = 0.0, im = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double window = 0.5 - 0.5 * vr;
        const double s = x[static_cast<size_t> (start + n)] * window;
        re += s * pr;
        im -= s * pi;
        const double npr = pr * cw - pi * sw, npi = pr * sw + pi * cw;
        const double nvr = vr * cv - vi * sv, nvi = vr * sv + vi * cv;
        pr = npr, pi = npi, vr = nvr, vi = nvi;
        // Every 1024 samples both phasors are scaled back to length 1, since rounding would slowly
        // change it.
        if ((n & 1023) == 1023)
        {
            const double g = 1.0 / std::hypot (pr, pi);
            pr *= g, pi *= g;
            const double gv = 1.0 / std::hypot (vr, vi);
            vr *= gv, vi *= gv;
        }
    }
    // The window sums to half the length and a sine puts half its amplitude at the positive
    // frequency. Amplitude 0.3 over 4800 samples sums to about 360, and 2 * 360 / 2400 gives 0.3
    // again.
    return 2.0 * std::hypot (re, im) / (0.5 * length);
}

double peakFrequency (const std::vector<float>& x, int start, int length, double rate, double loHz, double hiHz)
{
    // Coarse scan at a quarter of a bin, then golden section inside the best cell's neighbours.
    const double step = 0.25 * rate / length;
    // Magnitudes are not negative, so the first frequency scanned replaces this start value.
    double best = loHz, bestLevel = -1.0;
    for (double f = loHz; f <= hiHz; f += step)
    {
        const double level = windowedMagnitude (x, start, length, rate, f);
        if (level > bestLevel)
            bestLevel = level, best = f;
    }
    // The bracket reaches one step to either side of the best point, so the result can lie
    // slightly outside the requested range.
    double a = best - step, b = best + step;
    const double g = 0.5 * (std::sqrt (5.0) - 1.0);
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = windowedMagnitude (x, start, length, rate, c), fd = windowedMagnitude (x, start, length, rate, d);
    // One new magnitude per round is enough, because the golden ratio puts an old inner point
    // where the next is needed. Forty rounds shrink the bracket to about 4e-9 of its width.
    for (int i = 0; i < 40; ++i)
    {
        // The peak lies on the side of the higher inner point. The assignments depend on their
        // order: the kept point and its level move over before the new point is computed.
        if (fc > fd)
            b = d, d = c, fd = fc, c = b - g * (b - a), fc = windowedMagnitude (x, start, length, rate, c);
        else
            a = c, c = d, fc = fd, d = a + g * (b - a), fd = windowedMagnitude (x, start, length, rate, d);
    }
    return 0.5 * (a + b);
}

double centsBetween (double measured, double reference) { return 1200.0 * std::log2 (measured / reference); }

double formantPeak (const std::vector<float>& x, int start, int length, double rate, double f0, double loHz, double hiHz)
{
    // Starting at the second harmonic or above leaves a real harmonic, not zero frequency, as the
    // lower neighbour.
    const int first = std::max (2, static_cast<int> (std::ceil (loHz / f0)));
    const int last = static_cast<int> (std::floor (hiHz / f0));
    int bestHarmonic = first;
    double bestLevel = -1.0e300;
    std::vector<double> levels (static_cast<size_t> (last + 2), 0.0);
    // One harmonic beyond each end is measured too, so that a winner at the edge has both
    // neighbours for the fit.
    for (int h = first - 1; h <= last + 1; ++h)
        levels[static_cast<size_t> (h)] = 20.0 * std::log10 (windowedMagnitude (x, start, length, rate, h * f0) + 1.0e-12);
    for (int h = first; h <= last; ++h)
        if (levels[static_cast<size_t> (h)] > bestLevel)
            bestLevel = levels[static_cast<size_t> (h)], bestHarmonic = h;
    const double l = levels[static_cast<size_t> (bestHarmonic - 1)], m = levels[static_cast<size_t> (bestHarmonic)],
                 r = levels[static_cast<size_t> (bestHarmonic + 1)];
    // A parabola through the three levels places the peak between harmonics: -12, -6 and -8 dB
    // give a curvature of -8 and an offset of 0.25 harmonic upwards. Without a downward bend the
    // harmonic itself is used, and the clamp limits the shift when a neighbour outside the range
    // is louder.
    const double curvature = l - 2.0 * m + r;
    const double offset = curvature < 0.0 ? std::clamp (0.5 * (l - r) / curvature, -1.0, 1.0) : 0.0;
    return (bestHarmonic + offset) * f0;
}

std::vector<double> highPassed (const std::vector<float>& x, double rate, double cutoffHz)
{
    std::vector<double> y (x.begin(), x.end());
    // Four biquad sections with the Butterworth Qs of an eighth-order filter.
    for (double q : { 0.50979557910415917, 0.60134488693504528, 0.89997622313641570, 2.5629154477415055 })
    {
        const double w = juce::MathConstants<double>::twoPi * cutoffHz / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
        const double a0 = 1.0 + alpha;
        const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        // Each section starts from silence and filters y in place, so it takes the previous
        // section's output as its input.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& v : y)
        {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The input has to be saved before v is overwritten with the output.
            x2 = x1, x1 = v, y2 = y1, y1 = out;
            v = out;
        }
    }
    return y;
}

double clickLevelDb (const std::vector<float>& x, int start, int length, double rate, double cutoffHz)
{
    // The whole signal is filtered, not just the stretch, so the filter's start-up at sample 0 can
    // die away before a later start.
    const auto high = highPassed (x, rate, cutoffHz);
    double peak = 0.0, energy = 0.0;
    for (int i = start; i < start + length; ++i)
    {
        peak = std::max (peak, std::abs (high[static_cast<size_t> (i)]));
        energy += static_cast<double> (x[static_cast<size_t> (i)]) * x[static_cast<size_t> (i)];
    }
    // The high-passed peak is set against the RMS of the unfiltered stretch: a peak of 0.01 over
    // an RMS of 0.1 reads -20 dB.
    return 20.0 * std::log10 ((peak + 1.0e-300) / std::sqrt (energy / length + 1.0e-300));
}

} // namespace tavrin::test
