#include "processor/MeterLevel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    return buffer;
}
} // namespace

TEST (MeterLevel, EmptyOrSilentBuffersGiveZero)
{
    EXPECT_EQ (tavrin::computeMeterLevel (juce::AudioBuffer<float> (2, 0)), 0.0f);
    EXPECT_EQ (tavrin::computeMeterLevel (juce::AudioBuffer<float> (0, 64)), 0.0f);
    EXPECT_EQ (tavrin::computeMeterLevel (constant (2, 512, 0.0f)), 0.0f);
}

TEST (MeterLevel, FullScaleSquareGivesOne)
{
    for (int channels : { 1, 2 })
    {
        juce::AudioBuffer<float> square (channels, 1000);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 1000; ++i)
                square.setSample (c, i, (i / 10) % 2 == 0 ? 1.0f : -1.0f);
        EXPECT_EQ (tavrin::computeMeterLevel (square), 1.0f) << channels << " channel(s)";
    }
}

TEST (MeterLevel, WeighsRmsOver48AndPeakOver54Decibels)
{
    struct Case
    {
        float level;
        float expected; // 0.42 * clamp01 ((dB + 48) / 48) + 0.58 * clamp01 ((dB + 54) / 54), dB of level + 1e-6
    };
    // A constant signal has RMS = peak, so both terms see the same level.
    const Case cases[] = {
        { 0.5f, 0.882654f },      // -6.02 dB
        { 0.1f, 0.610187f },      // -20 dB
        { 0.0031623f, 0.042993f }, // -50 dB: only the peak counts
        { 0.0019f, 0.0f },         // below -54 dB: neither counts
    };
    for (const auto& c : cases)
        // Within 2e-6: the figures, worked in double precision, carry six digits; the meter works in single.
        EXPECT_NEAR (tavrin::computeMeterLevel (constant (2, 777, c.level)), c.expected, 2e-6f) << c.level;
}

TEST (MeterLevel, MeasuresOnlyTheFirstTwoChannelsOverAllSamples)
{
    auto buffer = constant (3, 100, 0.0f);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (2), 1.0f, 100);
    EXPECT_EQ (tavrin::computeMeterLevel (buffer), 0.0f);

    // One full-scale sample among 1001 silent ones on both channels: peak 0 dB, RMS about -30 dB.
    auto impulse = constant (2, 1001, 0.0f);
    impulse.setSample (1, 1000, -1.0f);
    const float rmsDb = 20.0f * std::log10 (std::sqrt (1.0f / 2002.0f));
    EXPECT_NEAR (tavrin::computeMeterLevel (impulse), 0.42f * (rmsDb + 48.0f) / 48.0f + 0.58f, 1e-5f);
}
