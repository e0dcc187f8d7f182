/*
 * Holds the project's oversampler to JUCE's own by running both over the same stereo signal and
 * requiring equal samples after the upward and the downward step. Each block goes up, is altered
 * at the high rate and comes down again in place, with filter state carried from block to block. A
 * second test checks that reset removes that carried state.
 */
#include "dsp/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
/** A stereo test signal: different tones and noise per channel, a loud burst, a silent gap (where
    the filter states fall to the snap-to-zero threshold), then noise again. */
juce::AudioBuffer<float> testSignal (int n)
{
    juce::AudioBuffer<float> x (2, n);
    // The fixed seed makes two calls with the same length return identical buffers, which the
    // reset test relies on.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        // For n = 48000 the level is 0.5 up to sample 15999, zero up to 23999, 1.5 up to 31999 and
        // 0.2 to the end.
        const float level = i < n / 3 ? 0.5f : (i < n / 2 ? 0.0f : (i < 2 * n / 3 ? 1.5f : 0.2f));
        x.setSample (0, i, level * (0.6f * std::sin (0.013f * static_cast<float> (i)) + 0.4f * u (rng)));
        x.setSample (1, i, level * (0.5f * std::sin (0.31f * static_cast<float> (i)) + 0.5f * u (rng)));
    }
    return x;
}
} // namespace

class OversamplerBlocks : public ::testing::TestWithParam<int>
{
};

// The chain's oversampler against JUCE's: the same latency, the same upsampled samples, and after
// a nonlinear change at the high rate (as the tone stage makes), the same downsampled samples.
TEST_P (OversamplerBlocks, MatchesJuceOversamplingBitForBit)
{
    // Both oversamplers are prepared for 512 samples, so a block size given to this test must not
    // exceed that.
    const int maxBlock = 512, block = GetParam();
    // JUCE takes the factor as a power of two, so the second 2 means 4 times. The final flags
    // select maximum filter quality and a whole-number latency.
    juce::dsp::Oversampling<float> reference (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    reference.initProcessing (static_cast<size_t> (maxBlock));
    tavrin::Oversampler oversampler;
    oversampler.prepare (maxBlock);
    ASSERT_EQ (oversampler.getLatencyInSamples(), reference.getLatencyInSamples());
    ASSERT_EQ (oversampler.getOversamplingFactor(), reference.getOversamplingFactor());

    const int n = 48000;
    auto signal = testSignal (n);
    auto expected = signal;
    for (int start = 0; start < n; start += block)
    {
        const int len = std::min (block, n - start);
        // Sub-blocks are views into the buffers, so the downsampled result lands in signal and
        // expected themselves.
        juce::dsp::AudioBlock<float> mine = juce::dsp::AudioBlock<float> (signal).getSubBlock (static_cast<size_t> (start), static_cast<size_t> (len));
        juce::dsp::AudioBlock<float> theirs = juce::dsp::AudioBlock<float> (expected).getSubBlock (static_cast<size_t> (start), static_cast<size_t> (len));
        auto upMine = oversampler.processSamplesUp (mine);
        auto upTheirs = reference.processSamplesUp (theirs);
        ASSERT_EQ (upMine.getNumSamples(), upTheirs.getNumSamples());
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < upMine.getNumSamples(); ++i)
            {
                ASSERT_EQ (upMine.getSample (static_cast<int> (c), static_cast<int> (i)), upTheirs.getSample (static_cast<int> (c), static_cast<int> (i)))
                    << "channel " << c << " block at " << start << " sample " << i;
                // Reading one side is enough because the two samples were just found equal. Both
                // get the same shaped value, so a later mismatch comes from the downward step or
                // from state carried between blocks.
                const float x = upMine.getSample (static_cast<int> (c), static_cast<int> (i));
                const float shaped = std::tanh (2.0f * x) * 0.7f;
                upMine.setSample (static_cast<int> (c), static_cast<int> (i), shaped);
                upTheirs.setSample (static_cast<int> (c), static_cast<int> (i), shaped);
            }
        oversampler.processSamplesDown (mine);
        reference.processSamplesDown (theirs);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (signal.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
}

// A size of 1 carries state across every sample, 37 leaves a short last block of 11, and 512 is
// the prepared maximum.
INSTANTIATE_TEST_SUITE_P (Blocks, OversamplerBlocks, ::testing::Values (1, 37, 512));

TEST (Oversampler, ResetReturnsToTheFreshState)
{
    tavrin::Oversampler a, b;
    a.prepare (64);
    b.prepare (64);
    auto signal = testSignal (64);
    juce::dsp::AudioBlock<float> block (signal);
    // This pass exists only to leave history in a; its output is not checked.
    a.processSamplesUp (block);
    a.processSamplesDown (block);
    a.reset();
    // Equal inputs for both: a must now match b, which has never processed anything, without being
    // prepared again.
    auto x = testSignal (64), y = testSignal (64);
    juce::dsp::AudioBlock<float> bx (x), by (y);
    a.processSamplesUp (bx);
    a.processSamplesDown (bx);
    b.processSamplesUp (by);
    b.processSamplesDown (by);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (x.getSample (c, i), y.getSample (c, i));
}
