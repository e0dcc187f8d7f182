#include "dsp/ScaleQuantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tavrin::isInScale;
using tavrin::quantizeToScale;

TEST (ScaleMasks, MatchTheScaleTable)
{
    EXPECT_EQ (tavrin::scaleMasks[static_cast<size_t> (tavrin::ScaleType::chromatic)], 4095u);
    EXPECT_EQ (tavrin::scaleMasks[static_cast<size_t> (tavrin::ScaleType::major)], 2741u);
    EXPECT_EQ (tavrin::scaleMasks[static_cast<size_t> (tavrin::ScaleType::naturalMinor)], 1453u);
    EXPECT_EQ (tavrin::scaleMasks[static_cast<size_t> (tavrin::ScaleType::dorian)], 1709u);
    EXPECT_EQ (tavrin::scaleMasks[static_cast<size_t> (tavrin::ScaleType::minorPentatonic)], 1193u);

    // The allowed semitones above the key, read back through isInScale with key C.
    const char* allowed[] = { "111111111111", "101011010101", "101101011010", "101101010110", "100101010010" };
    for (int scale = 0; scale < 5; ++scale)
        for (int pc = 0; pc < 12; ++pc)
            EXPECT_EQ (isInScale (60 + pc, 0, scale), allowed[scale][pc] == '1') << "scale " << scale << " pc " << pc;
}

TEST (ScaleQuantiser, NearestAllowedNoteCases)
{
    struct Case { float pitch; int key; int scale; int expected; };
    const Case cases[] = {
        { 60.5f, 0, 0, 60 },  // a tie goes to the lower note, although roundf gives 61
        { 61.0f, 0, 1, 60 },  // C# is not in C major; C and D equally near
        { 61.4f, 0, 1, 62 },
        { 63.2f, 2, 4, 62 },  // D minor pentatonic: D F G A C
        { 63.6f, 2, 4, 65 },
        { 59.49f, 0, 0, 59 },
        { 66.0f, 0, 1, 65 },  // F# between F and G: the lower
        { 66.6f, 0, 1, 67 },
        { -0.6f, 0, 0, -1 },  // negative pitches follow the same rule
        { -1.5f, 0, 1, -1 },  // B below C0
        { 61.2f, 7, 0, 61 },  // Chromatic ignores the key
        { 62.9f, 7, 4, 62 },  // G minor pentatonic: G A# C D F
        { 63.6f, 14, 4, 65 }, // key 14 behaves as key 2
        { 63.6f, 2, 7, 65 },  // scale 7 behaves as Minor Pentatonic
        { 61.2f, 0, -1, 61 }, // scale -1 behaves as Chromatic
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantizeToScale (c.pitch, c.key, c.scale), c.expected)
            << "pitch " << c.pitch << " key " << c.key << " scale " << c.scale;
}

TEST (ScaleQuantiser, MembershipCases)
{
    struct Case { int note; int key; int scale; bool expected; };
    const Case cases[] = {
        { 59, 0, 1, true },   // B in C major
        { 58, 0, 1, false },  // A# is not
        { -1, 11, 1, true },  // note -1 is a B: the key itself
        { -13, 11, 1, true },
        { -3, 11, 1, false }, // A: a minor seventh above B
        { 70, 0, 7, true },   // scale 7 reads as Minor Pentatonic: A# allowed
        { 62, 0, 7, false },  // D is not
        { 61, 0, -1, true },  // scale -1 reads as Chromatic
        { 62, 26, 4, true },  // key 26 is D
        { 62, -10, 4, true }, // key -10 is D too
    };
    for (const auto& c : cases)
        EXPECT_EQ (isInScale (c.note, c.key, c.scale), c.expected)
            << "note " << c.note << " key " << c.key << " scale " << c.scale;
}

// Every result is allowed and no allowed note lies strictly nearer, for every key and scale.
TEST (ScaleQuantiser, ResultIsAlwaysAllowedAndNearest)
{
    for (int scale = 0; scale < 5; ++scale)
        for (int key = 0; key < 12; ++key)
            for (float pitch = 40.0f; pitch < 80.0f; pitch += 0.07f)
            {
                const int q = quantizeToScale (pitch, key, scale);
                ASSERT_TRUE (isInScale (q, key, scale));
                for (int n = q - 4; n <= q + 4; ++n)
                {
                    if (isInScale (n, key, scale))
                    {
                        ASSERT_GE (std::abs (static_cast<float> (n) - pitch), std::abs (static_cast<float> (q) - pitch));
                    }
                }
            }
}

TEST (ScaleQuantiser, NonFinitePitchIsAbsorbed)
{
    for (float pitch : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
        EXPECT_TRUE (isInScale (quantizeToScale (pitch, 3, 1), 3, 1)) << pitch;
}
