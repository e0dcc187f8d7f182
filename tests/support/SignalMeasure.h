#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin::test
{

/** A harmonic tone: harmonics 1..count of f0 (Hz), harmonic h at amplitude / h, random-free and phase-continuous. */
std::vector<float> makeHarmonicTone (double rate, double f0, int samples, int harmonics = 12, double amplitude = 0.25);

/** A harmonic tone whose harmonic amplitudes follow envelopeAt(frequency in Hz). */
std::vector<float> makeShapedHarmonicTone (double rate, double f0, int samples, double (*envelopeAt) (double), double amplitude = 0.25);

/** The pitch tests' voice: a sung phrase of five notes sung off the notes of C major, gliding from one to the next,
    with vibrato, a vowel-like spectrum, breath noise, a sibilant and a short rest, repeating every 1.8 s. Channel 1
    is the same singer on a second microphone: quieter, a sample later, with its own breath noise. */
std::vector<float> makeSungPhrase (double rate, int samples, int channel = 0);

/** Uniform white noise in -amplitude..amplitude from a fixed seed. */
std::vector<float> makeNoise (uint32_t seed, int samples, double amplitude = 0.25);

/** Energy of (a[i + offset] - b[i]) relative to the energy of b, in dB, over b's indices start .. start + length. */
double residualDb (const std::vector<float>& a, const std::vector<float>& b, int offset, int start, int length);

/** Magnitude of the Hann-windowed discrete-time Fourier transform of x[start .. start + length) at hz. */
double windowedMagnitude (const std::vector<float>& x, int start, int length, double rate, double hz);

/** The strongest frequency between loHz and hiHz in x[start .. start + length): a coarse scan refined by
    golden-section search on the windowed transform; about a thousandth of a cent on a second of steady tone. */
double peakFrequency (const std::vector<float>& x, int start, int length, double rate, double loHz, double hiHz);

/** Cents from reference to measured. */
double centsBetween (double measured, double reference);

/** Formant peak in loHz..hiHz from the amplitudes of harmonics of f0: the loudest harmonic in the band, refined by a
    parabola through it and its neighbours on a dB scale. */
double formantPeak (const std::vector<float>& x, int start, int length, double rate, double f0, double loHz, double hiHz);

/** x through a eighth-order Butterworth high-pass at cutoffHz, in double precision, from x's first sample. */
std::vector<double> highPassed (const std::vector<float>& x, double rate, double cutoffHz);

/** Click measure: the largest high-passed sample in x[start .. start + length) relative to the RMS of x there, in dB.
    With the cutoff above a tone's harmonics, a smooth tone gives a very low figure and a click stands out. */
double clickLevelDb (const std::vector<float>& x, int start, int length, double rate, double cutoffHz);

/** The bits of a float, for comparisons that must be exact (a NaN equals itself, -0 differs from +0). */
inline uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

} // namespace tavrin::test
