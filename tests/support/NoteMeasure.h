#pragma once

#include "tests/support/SignalMeasure.h"

#include <cmath>
#include <vector>

namespace tavrin::test
{

/** Frequency of a (fractional) MIDI note; A4 = 69 = 440 Hz. */
inline double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** Fractional MIDI note of a frequency. */
inline double hzToNote (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

/** Amplitude of the partial at hz in x[start .. start + length), read from the Hann-windowed transform
    (a periodic Hann window sums to length / 2, so a sine of amplitude a reads a * length / 4). */
inline double partialAmplitude (const std::vector<float>& x, int start, int length, double rate, double hz)
{
    return windowedMagnitude (x, start, length, rate, hz) * 4.0 / length;
}

} // namespace tavrin::test
