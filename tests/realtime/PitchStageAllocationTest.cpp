/*
 * Runs the pitch stage, alone and inside the vocal chain, on a synthetic voice and expects the
 * count of heap requests to stay at zero. In each test the stage or chain is prepared and the
 * sample vectors are sized before the meter is made, so the count covers just the block loop. That
 * loop refills the same vectors, moves the controls, wraps the vectors in a view and processes
 * them in place. The phase lives outside the loop and is carried from call to call, which keeps
 * the tone continuous across block edges.
 */
#include "tests/support/AllocationMeter.h"

#include "dsp/PitchStage.h"
#include "dsp/VocalChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
/** A voiced tone whose pitch wanders over two octaves, so targets, harmony and corrections move. */
void fillVoice (std::vector<float>& left, std::vector<float>& right, double& phase, int start, double rate)
{
    // The left vector's size sets the length, so the right one must be at least as long.
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double t = static_cast<double> (start + static_cast<int> (i)) / rate;
        // The exponent runs from about -0.05 to 2.05, which puts the pitch between roughly 106 and
        // 455 Hz; the small fast term is a vibrato.
        const double hz = 110.0 * std::pow (2.0, 1.0 + std::sin (0.7 * t) + 0.05 * std::sin (34.0 * t));
        phase += juce::MathConstants<double>::twoPi * hz / rate;
        const auto x = static_cast<float> (0.3 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase)));
        left[i] = x;
        // The balance follows the block's start, so it is constant within a block: with
        // 3000-sample calls it switches at start 21000, not at 20000.
        right[i] = (start / 20000) % 2 == 0 ? 0.5f * x : 1.5f * x; // the analysed channel changes too
    }
}

// The stage allocates nothing once prepared, for any call length, with every control moving.
TEST (PitchStageRealtime, NoAllocationAfterPrepare)
{
    for (int callLength : { 1, 64, 512, 3000 })
    {
        tavrin::PitchStage stage;
        stage.prepare (48000.0);
        std::vector<float> left (static_cast<size_t> (callLength)), right (static_cast<size_t> (callLength));
        float* channels[2] = { left.data(), right.data() };
        double phase = 0.0;
        // About two seconds of sound whatever the length. The longest calls still give 32 rounds,
        // enough for the key, scale and harmony mode to take each of their values.
        const int calls = 96000 / callLength;

        tavrin::test::AllocationMeter meter;
        for (int call = 0; call < calls; ++call)
        {
            fillVoice (left, right, phase, call * callLength, 48000.0);
            stage.key = call % 12;
            stage.scale = (call / 7) % 5;
            stage.harmonyMode = (call / 5) % 4;
            stage.melodyTarget = call % 9 == 0 ? 0.0f : 1.0f;
            stage.tuneTarget = static_cast<float> (call % 3) * 0.5f;
            stage.harmonyTarget = call % 4 == 0 ? 0.0f : 0.8f;
            stage.humanizeTarget = 0.5f;
            // On every third call the view has one channel, so the channel count changes while the
            // stage is running.
            juce::AudioBuffer<float> view (channels, call % 3 == 0 ? 1 : 2, callLength);
            stage.process (view);
        }
        EXPECT_EQ (meter.requests(), 0u) << "call length " << callLength;
    }
}

// The same through the chain, with the processor's direct stores before each hand-over.
TEST (PitchStageRealtime, ChainWithPitchControlsAllocatesNothing)
{
    for (int callLength : { 1, 64, 512, 3000 })
    {
        tavrin::VocalChain chain;
        chain.prepare (48000.0, 512);
        std::vector<float> left (static_cast<size_t> (callLength)), right (static_cast<size_t> (callLength));
        float* channels[2] = { left.data(), right.data() };
        double phase = 0.0;
        // The extra call makes up for the rounding down: at 512 samples, 93 calls would stop short
        // of one second and 94 pass it.
        const int calls = 48000 / callLength + 1;

        tavrin::test::AllocationMeter meter;
        for (int call = 0; call < calls; ++call)
        {
            fillVoice (left, right, phase, call * callLength, 48000.0);
            chain.pitchStage.key = (call / 3) % 12;
            chain.pitchStage.scale = (call / 11) % 5;
            chain.pitchStage.humanizeTarget = 0.4f;
            // While a snap is pending the current value is set to the target as well, so the two
            // agree before the chain processes the block.
            if (chain.pitchStage.snapPending)
                chain.pitchStage.humanizeCurrent = chain.pitchStage.humanizeTarget;
            chain.setParameters (0.5f, 0.5f, 0.5f, 1.0f, 0.8f, call % 5 == 0 ? 0.0f : 0.6f, 1.0f, call % 4);
            juce::AudioBuffer<float> view (channels, 2, callLength);
            chain.process (view);
        }
        EXPECT_EQ (meter.requests(), 0u) << "call length " << callLength;
    }
}
} // namespace

namespace
{
// Nothing allocates when identical channels start to differ (and meet again), nor when resting voices come back.
TEST (PitchStageRealtime, ChannelsPartingAndVoicesReturningAllocateNothing)
{
    tavrin::PitchStage stage;
    stage.prepare (48000.0);
    // Current values are zeroed along with the targets, so both voices are at rest from the first
    // call instead of fading out.
    stage.harmonyTarget = stage.harmonyCurrent = 0.0f;
    stage.melodyTarget = stage.melodyCurrent = 0.0f;
    constexpr int callLength = 256;
    std::vector<float> left (callLength), right (callLength);
    float* channels[2] = { left.data(), right.data() };
    double phase = 0.0;

    tavrin::test::AllocationMeter meter;
    for (int call = 0; call < 1500; ++call)
    {
        fillVoice (left, right, phase, call * callLength, 48000.0);
        // Both vectors have the same size, so the copy reuses the right one's storage and adds
        // nothing to the count.
        if ((call / 150) % 2 == 0)
            right = left; // identical for a while, then different
        // Both voices rest, then return, one after the other.
        stage.melodyTarget = (call / 200) % 2 == 0 ? 0.0f : 1.0f;
        // The unequal periods give each combination: both rest up to call 199, melody alone from
        // 200, both from 300, harmony alone from 400.
        stage.harmonyTarget = (call / 300) % 2 == 0 ? 0.0f : 0.8f;
        juce::AudioBuffer<float> view (channels, 2, callLength);
        stage.process (view);
    }
    EXPECT_EQ (meter.requests(), 0u);
}
} // namespace
