#pragma once

#include <vector>

namespace tavrin::test
{

/** Frequency of the strongest partial within [lowHz, highHz], found by maximising the magnitude
    of the Hann-windowed spectrum of x (a long steady stretch gives hundredths of a hertz). */
double measurePeakFrequency (const float* x, int samples, double rate, double lowHz, double highHz);

/** Magnitude of the partial at hz in x, as the amplitude of a sine (Hann-windowed, normalised). */
double measureAmplitude (const float* x, int samples, double rate, double hz);

/** Pitch difference in cents (positive when measured is sharp of reference). */
double centsBetween (double measured, double reference);

/** Frequency of a (fractional) MIDI note; A4 = 69 = 440 Hz. */
double noteToHz (double note);

/** A steady harmonic tone: partial h has amplitude amplitude / h; partials above maxPartialHz are left out. */
std::vector<float> makeHarmonicTone (double rate, int samples, double hz, int partials, double maxPartialHz,
                                     float amplitude, double phase = 0.0);

} // namespace tavrin::test
