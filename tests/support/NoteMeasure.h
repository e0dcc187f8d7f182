#pragma once

#include "tests/support/SignalMeasure.h"

#include <cmath>

namespace tavrin::test
{

/** Frequency of a (fractional) MIDI note; A4 = 69 = 440 Hz. */
inline double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** Fractional MIDI note of a frequency. */
inline double hzToNote (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

} // namespace tavrin::test
