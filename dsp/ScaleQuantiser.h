#pragma once

#include <array>
#include <cstdint>

namespace tavrin
{

/** The SCALE parameter's choices, in their index order. */
enum class ScaleType : int32_t
{
    chromatic = 0,
    major = 1,
    naturalMinor = 2,
    dorian = 3,
    minorPentatonic = 4,
};

/** Allowed semitones above the key, one mask per ScaleType: bit n allows the note n semitones up. */
constexpr std::array<uint32_t, 5> scaleMasks {
    4095u, // Chromatic:        0 1 2 3 4 5 6 7 8 9 10 11
    2741u, // Major:            0 2 4 5 7 9 11
    1453u, // Natural Minor:    0 2 3 5 7 8 10
    1709u, // Dorian:           0 2 3 5 7 9 10
    1193u, // Minor Pentatonic: 0 3 5 7 10
};

/** True when the note's pitch class relative to the key is allowed by the scale. A negative scale
    index reads as Chromatic, one above 4 as Minor Pentatonic; any integer key works. */
bool isInScale (int32_t note, int32_t key, int32_t scale) noexcept;

/** The allowed note nearest to a fractional MIDI pitch; of two equally near notes the lower. */
int32_t quantizeToScale (float pitch, int32_t key, int32_t scale) noexcept;

} // namespace tavrin
