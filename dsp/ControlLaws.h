#pragma once

#include "dsp/Sanitize.h"

#include <cmath>

// Control laws: how a control's 0..1 value becomes what the chain does with it. The stages
// and the value text both call these, so the host's display cannot drift from the sound.
// The float expressions are written in the order the stages have always evaluated them;
// reordering one changes results in the last bit.

namespace tavrin
{

/** Number of vocal modes ("Smooth Lift", "Vocal Glow", "Body Punch", "Air Max"); also the number of programs. */
constexpr int numVocalModes = 4;

/** A mode index clamped into 0..numVocalModes - 1. */
constexpr int clampVocalMode (int mode) noexcept
{
    return mode < 0 ? 0 : (mode > numVocalModes - 1 ? numVocalModes - 1 : mode);
}

/** Retune time at TUNE 1, the fastest. */
constexpr float fastestRetuneMs = 3.0f;
/** How much slower TUNE 0 is than TUNE 1: 3 + 117 = 120 ms. */
constexpr float retuneRangeMs = 117.0f;

/** Retune time of a TUNE value: (1 - t) x 117 x (1 - t) + 3 ms, 120 ms at 0 down to 3 ms at 1. */
inline float retuneTimeMs (float tune) noexcept
{
    const float t = clamp01 (tune);
    return (1.0f - t) * retuneRangeMs * (1.0f - t) + fastestRetuneMs;
}

/** TUNE value of a retune time; times outside 3..120 ms give the nearest end. */
inline float tuneForRetuneTimeMs (float ms) noexcept
{
    float w = (ms - fastestRetuneMs) / retuneRangeMs;
    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    return clamp01 (1.0f - std::sqrt (w));
}

/** Linear level of the harmony voice at HARMONY 1. */
constexpr float harmonyMaximumGain = 0.36f;

/** Linear level of the harmony voice for a HARMONY value: h x 0.36 x h, 0 to 0.36. */
inline float harmonyGain (float harmony) noexcept
{
    const float h = clamp01 (harmony);
    return h * harmonyMaximumGain * h;
}

/** HARMONY value of a linear harmony level (0 to 0.36; more gives 1). */
inline float harmonyForGain (float gain) noexcept
{
    return clamp01 (std::sqrt (gain / harmonyMaximumGain));
}

/** Span of BODY's own gain on the 180 Hz body band: -4 to +4 dB. */
constexpr float bodySpanDb = 8.0f;
/** Span of AIR's own gain on the 10 kHz air shelf: -7 to +7 dB. */
constexpr float airSpanDb = 14.0f;

/** BODY's own gain in dB: (v - 0.5) x 8, 0 dB at 0.5. */
inline float bodyGainDb (float body) noexcept { return (clamp01 (body) - 0.5f) * bodySpanDb; }
/** AIR's own gain in dB: (v - 0.5) x 14, 0 dB at 0.5. */
inline float airGainDb (float air) noexcept { return (clamp01 (air) - 0.5f) * airSpanDb; }

/** BODY value of a gain in dB (unclamped). */
inline float bodyForGainDb (float db) noexcept { return db / bodySpanDb + 0.5f; }
/** AIR value of a gain in dB (unclamped). */
inline float airForGainDb (float db) noexcept { return db / airSpanDb + 0.5f; }

/** Fractional MIDI note of a frequency: 12 x log2(hz / 440) + 69, A4 = 69 = 440 Hz. */
inline float hzToNote (float hz) noexcept { return 12.0f * std::log2 (hz / 440.0f) + 69.0f; }
/** Frequency of a fractional MIDI note: 440 x 2^((note - 69) / 12). */
inline float noteToHz (float note) noexcept { return 440.0f * std::exp2 ((note - 69.0f) / 12.0f); }

} // namespace tavrin
