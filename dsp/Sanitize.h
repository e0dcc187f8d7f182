#pragma once

#include <cmath>

namespace tavrin
{

/** Largest magnitude a sample may have anywhere in the signal path. */
constexpr float sampleLimit = 16.0f;

/** Makes a sample safe to process: non-finite gives 0, the rest is clamped to +-16. */
inline float sanitizeSample (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;
    return x < -sampleLimit ? -sampleLimit : (x > sampleLimit ? sampleLimit : x);
}

/** Clamps a control to 0..1; NaN and both infinities give 0. */
inline float clamp01 (float x) noexcept
{
    if (! std::isfinite (x) || x < 0.0f)
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

/** One-pole smoothing coefficient 1 - exp(-1 / (rate * seconds)), computed in double, stored as float. */
inline float onePoleCoefficient (double rate, double seconds) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (rate * seconds)));
}

/** The same coefficient kept in double precision, as -expm1(-1 / (rate * seconds)). */
inline double onePoleCoefficientDouble (double rate, double seconds) noexcept
{
    return -std::expm1 (-1.0 / (rate * seconds));
}

/** Lowest and highest sample rate the chain runs at (both valid). */
constexpr double lowestSampleRate = 8000.0, highestSampleRate = 384000.0;
/** The rate used in place of one outside those bounds. */
constexpr double fallbackSampleRate = 44100.0;

/** Sample rate accepted by every stage and the processor: 8000..384000 Hz, anything else gives 44100. */
inline double sanitizeSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate < lowestSampleRate || rate > highestSampleRate)
        return fallbackSampleRate;
    return rate;
}

} // namespace tavrin
