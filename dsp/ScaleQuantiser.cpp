#include "dsp/ScaleQuantiser.h"

#include <cmath>

namespace tavrin
{

namespace
{
constexpr int32_t semitonesPerOctave = 12;
constexpr int32_t searchSpan = 12;        // candidates from an octave below to an octave above
constexpr float noDistanceYet = 100.0f;
constexpr float pitchLimit = 1.0e6f;      // keeps the rounded centre inside int32

uint32_t maskFor (int32_t scale) noexcept
{
    if (scale < 0)
        return scaleMasks.front();
    if (scale >= static_cast<int32_t> (scaleMasks.size()))
        return scaleMasks.back();
    return scaleMasks[static_cast<size_t> (scale)];
}

/** Pitch class 0..11 of a note relative to the key; 64-bit so any pair of int32 values works. */
int32_t pitchClass (int64_t note, int64_t key) noexcept
{
    return static_cast<int32_t> (((note - key) % semitonesPerOctave + semitonesPerOctave) % semitonesPerOctave);
}

bool allowed (uint32_t mask, int64_t note, int64_t key) noexcept
{
    return ((mask >> pitchClass (note, key)) & 1u) != 0u;
}
} // namespace

bool isInScale (int32_t note, int32_t key, int32_t scale) noexcept
{
    return allowed (maskFor (scale), note, key);
}

int32_t quantizeToScale (float pitch, int32_t key, int32_t scale) noexcept
{
    // A non-finite or absurd pitch cannot come from the detector; it is absorbed, not converted.
    if (! std::isfinite (pitch))
        pitch = 0.0f;
    pitch = pitch < -pitchLimit ? -pitchLimit : (pitch > pitchLimit ? pitchLimit : pitch);

    const auto centre = static_cast<int32_t> (std::round (pitch));
    const uint32_t mask = maskFor (scale);
    int32_t best = centre;
    float bestDistance = noDistanceYet;
    for (int32_t n = centre - searchSpan; n <= centre + searchSpan; ++n)
    {
        if (! allowed (mask, n, key))
            continue;
        const float distance = std::abs (static_cast<float> (n) - pitch);
        if (bestDistance > distance)
        {
            best = n;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace tavrin
