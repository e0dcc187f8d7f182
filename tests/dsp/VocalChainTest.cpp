/*
 * Exercises the vocal chain from preparation to output, reading its fields as well as the samples
 * it returns. The usual order is prepare, which sizes the buffers and fixes the latency, then a
 * hand-over of the controls, then process, which works in place on a view. The first hand-over
 * after prepare sets the current mix at once and later ones only move its target, so the tests
 * depend on when bypass and mix are set. Seeded signals let two runs be compared sample for
 * sample, and the exact dry-path checks rest on mix 0 or bypass.
 */
#include "dsp/VocalChain.h"

#include "dsp/Sanitize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using tavrin::VocalChain;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** A deterministic test signal with occasional hostile samples. */
std::vector<float> makeSignal (int n, unsigned seed, bool hostile)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        // Without hostile samples the signal stays within about 0.8: at most 0.6 from the sine
        // plus 0.2 from the noise.
        x[static_cast<size_t> (i)] = 0.6f * std::sin (0.031f * static_cast<float> (i)) + 0.2f * u (rng);
        // Hostile samples sit at 5, 102, 199 and so on. Since 97 leaves remainder 1 when divided
        // by 3, the kinds take turns: 5 gives -1e6, 102 gives NaN, 199 gives +infinity.
        if (hostile && i % 97 == 5)
            x[static_cast<size_t> (i)] = (i % 3 == 0) ? kNaN : (i % 3 == 1 ? kInf : -1.0e6f);
    }
    return x;
}

// Holds the tone and pitch controls fixed, with harmony at 0, so that tests differ only in mix and
// mode. A test that wants bypass from the first sample sets chain.bypass before calling this,
// because the first call after prepare fixes the starting mix.
void handOver (VocalChain& chain, float mix, int mode = 1)
{
    chain.setParameters (0.52f, 0.46f, 0.58f, 0.75f, 0.65f, 0.0f, mix, mode);
}

/** Runs channels through the chain in one call of the whole length. */
std::vector<std::vector<float>> run (VocalChain& chain, std::vector<std::vector<float>> channels)
{
    // The channels arrive by value, so the chain overwrites these copies and the caller's input
    // stays available for comparison. At least one channel is needed, and all must be as long as
    // the first, whose size sets the view's length.
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (c.data());
    juce::AudioBuffer<float> view (pointers.data(), static_cast<int> (pointers.size()),
                                   static_cast<int> (channels[0].size()));
    chain.process (view);
    return channels;
}

class ChainAt48k : public ::testing::Test
{
protected:
    void SetUp() override { chain.prepare (48000.0, 512); }
    VocalChain chain;
};
} // namespace

TEST (VocalChainPrepare, SanitisesSampleRate)
{
    struct Case { double rate; double expected; int lookahead; };
    // Rates outside 8000..384000 and non-finite ones fall back to 44100, while both end points are
    // accepted. The lookahead is 2 ms in whole samples: 44100 * 0.002 = 88.2 gives 88, and 96000
    // gives 192.
    const Case cases[] = {
        { 0.0, 44100, 88 }, { std::nan (""), 44100, 88 }, { INFINITY, 44100, 88 }, { 7999, 44100, 88 },
        { 500000, 44100, 88 }, { 8000, 8000, 16 }, { 384000, 384000, 768 }, { 96000, 96000, 192 },
    };
    for (const auto& c : cases)
    {
        VocalChain chain;
        chain.prepare (c.rate, 512);
        EXPECT_EQ (chain.sampleRate, c.expected) << c.rate;
        EXPECT_EQ (chain.oversampledRate, 4.0 * c.expected) << c.rate;
        EXPECT_EQ (chain.limiter.lookaheadSamples, c.lookahead) << c.rate;
    }
}

TEST (VocalChainPrepare, BlockSizeIsAtLeastThirtyTwo)
{
    // Sizes below 32, including zero and negative ones, are raised to 32; larger ones are kept,
    // even when not a power of two.
    for (auto [given, expected] : { std::pair { 0, 32 }, { -5, 32 }, { 31, 32 }, { 32, 32 }, { 1000, 1000 } })
    {
        VocalChain chain;
        chain.prepare (48000.0, given);
        EXPECT_EQ (chain.blockSize, expected) << given;
        EXPECT_EQ (chain.wetBuffer.getNumSamples(), expected);
        EXPECT_EQ (chain.dryBuffer.getNumChannels(), 2);
    }
}

TEST_F (ChainAt48k, LatencyAddsLimiterOversamplerAndPitchStage)
{
    // The oversampler reports a latency that may be fractional, so it is rounded to whole samples
    // before it is added. The 96 below is the limiter's 2 ms lookahead at 48 kHz.
    const auto oversampling = static_cast<int> (std::round (chain.oversampler->getLatencyInSamples()));
    EXPECT_EQ (chain.totalLatency, 96 + chain.pitchStage.pitchLatency + oversampling);
    // Each dry delay is exactly as long as the total latency; a different length would put the dry
    // signal out of step with the wet one when they are mixed.
    EXPECT_EQ (chain.dryDelays[0].samples.size(), static_cast<size_t> (chain.totalLatency));
    EXPECT_EQ (chain.dryDelays[1].samples.size(), static_cast<size_t> (chain.totalLatency));
    // The glide moves the mix by this fraction of the remaining distance per sample, for a time
    // constant of 8 ms: 0.008 * 48000 = 384 samples.
    EXPECT_FLOAT_EQ (chain.mixGlide, static_cast<float> (1.0 - std::exp (-1.0 / 384.0)));
    EXPECT_NEAR (chain.mixGlide, 0.0026008f, 1e-7f);
}

TEST (VocalChainPrepare, PreparingTwiceGivesSameLatencyAndClearedState)
{
    VocalChain chain;
    chain.prepare (44100.0, 256);
    const int first = chain.totalLatency;
    handOver (chain, 0.0f);
    // Fills the delay lines with non-zero samples, so that anything the second prepare fails to
    // clear would show up below.
    run (chain, { makeSignal (3000, 1, false), makeSignal (3000, 2, false) });

    chain.prepare (44100.0, 256);
    EXPECT_EQ (chain.totalLatency, first);
    EXPECT_TRUE (chain.snapPending);
    handOver (chain, 0.0f);
    // Silence lasting one full latency pushes out the whole content of the dry delay. At mix 0 a
    // non-zero sample here could only be left over from the earlier run.
    auto out = run (chain, { std::vector<float> (static_cast<size_t> (first), 0.0f),
                             std::vector<float> (static_cast<size_t> (first), 0.0f) });
    for (float v : out[0])
        ASSERT_EQ (v, 0.0f);
}

TEST (VocalChainProcess, UnpreparedChainAndEmptyViewsAreUntouched)
{
    VocalChain unprepared;
    handOver (unprepared, 0.5f);
    auto signal = makeSignal (300, 3, true);
    auto out = run (unprepared, { signal });
    // Compares the bytes because the signal contains NaN, which is unequal to itself under ==.
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ (std::memcmp (&out[0][i], &signal[i], sizeof (float)), 0);

    VocalChain chain;
    chain.prepare (48000.0, 64);
    float* none[1] = { nullptr };
    juce::AudioBuffer<float> noChannels (none, 0, 0);
    chain.process (noChannels);
    std::vector<float> data (16, 0.25f);
    float* one[1] = { data.data() };
    // The view claims no samples although its pointer leads to 16 values, so a write through that
    // pointer would change the data checked below.
    juce::AudioBuffer<float> noSamples (one, 1, 0);
    chain.process (noSamples);
    for (float v : data)
        EXPECT_EQ (v, 0.25f);
}

// Mix 0 and bypass give the sanitised input delayed by the total latency, exactly,
// from the first block after prepare; for mono, stereo and three-channel views.
TEST (VocalChainProcess, DryPathIsSanitisedInputDelayedByTotalLatency)
{
    struct Case { const char* name; int channels; bool bypass; float mix; };
    const Case cases[] = {
        { "mono mix 0", 1, false, 0.0f }, { "stereo mix 0", 2, false, 0.0f },
        { "stereo bypass", 2, true, 1.0f }, { "three channels bypass", 3, true, 0.7f },
    };
    for (const auto& c : cases)
    {
        VocalChain chain;
        chain.prepare (48000.0, 512);
        // Must come before the hand-over: that call takes the mix straight to its target, and a
        // bypass set afterwards would fade in instead of being dry from sample 0.
        chain.bypass = c.bypass;
        handOver (chain, c.mix);
        // Leaves 4000 samples to compare after the initial silence, enough for dozens of hostile
        // ones to pass through.
        const int n = chain.totalLatency + 4000;
        std::vector<std::vector<float>> in;
        for (int k = 0; k < c.channels; ++k)
            in.push_back (makeSignal (n, 10u + static_cast<unsigned> (k), true));
        const auto out = run (chain, in);
        const int lag = chain.totalLatency;
        for (int k = 0; k < c.channels; ++k)
        {
            // The dry path has two delay lines, so a third channel repeats the second: k = 2 reads
            // source 1.
            const auto& source = in[static_cast<size_t> (std::min (k, 1))];
            for (int i = 0; i < n; ++i)
            {
                const float expected = i >= lag ? tavrin::sanitizeSample (source[static_cast<size_t> (i - lag)]) : 0.0f;
                ASSERT_EQ (out[static_cast<size_t> (k)][static_cast<size_t> (i)], expected)
                    << c.name << " channel " << k << " sample " << i;
            }
        }
    }
}

TEST_F (ChainAt48k, FirstBlockAppliesMixAtOnce)
{
    handOver (chain, 0.3f);
    // No audio has been processed yet, so the hand-over alone has set this value. The expected
    // figure is the float 0.3f widened to double, not the double 0.3.
    EXPECT_EQ (chain.mixCurrent, static_cast<double> (0.3f));
    EXPECT_FALSE (chain.snapPending);
    handOver (chain, 0.9f);
    EXPECT_EQ (chain.mixCurrent, static_cast<double> (0.3f)) << "later changes glide";
}

TEST_F (ChainAt48k, BypassFadesWithEightMillisecondsAndLandsExactly)
{
    handOver (chain, 1.0f);
    std::vector<std::vector<float>> block (2, std::vector<float> (48, 0.1f));
    run (chain, block);
    ASSERT_EQ (chain.mixCurrent, 1.0);

    chain.bypass = true;
    handOver (chain, 1.0f);
    // Each sample keeps exp(-1/384) of the distance to the target, so 384 samples leave exp(-1),
    // about 0.368.
    run (chain, std::vector<std::vector<float>> (2, std::vector<float> (384, 0.1f)));
    // One time constant (8 ms = 384 samples) takes it to about 1/e.
    EXPECT_NEAR (chain.mixCurrent, std::exp (-1.0), 2e-3);

    // 48000 samples are 125 time constants, and exp(-125) is about 5e-55, still not zero in
    // double. Exact equality therefore needs the glide to settle on its target once it is close
    // enough.
    run (chain, std::vector<std::vector<float>> (2, std::vector<float> (48000, 0.1f)));
    EXPECT_EQ (chain.mixCurrent, 0.0);

    chain.bypass = false;
    handOver (chain, 0.8f);
    run (chain, std::vector<std::vector<float>> (2, std::vector<float> (48000, 0.1f)));
    EXPECT_EQ (chain.mixCurrent, static_cast<double> (0.8f));
}

TEST_F (ChainAt48k, BypassSetBeforeFirstBlockIsDryFromFirstSample)
{
    chain.bypass = true;
    handOver (chain, 1.0f);
    EXPECT_EQ (chain.mixCurrent, 0.0);
}

TEST_F (ChainAt48k, HostileInputGivesFiniteOutputWithinSixteen)
{
    handOver (chain, 1.0f);
    // One chain serves all three mixes, so filter, limiter and delay state left by one hostile
    // pass carries over into the next, and the later passes begin with a gliding mix.
    for (float mix : { 1.0f, 0.5f, 0.0f })
    {
        handOver (chain, mix);
        std::vector<std::vector<float>> in (2, makeSignal (20000, 5, true));
        // Steps of 13 alternate between even and odd positions: 0 gets -1e30, which is finite but
        // enormous, and 13 gets 16, the largest magnitude the output may have.
        for (size_t i = 0; i < in[1].size(); i += 13)
            in[1][i] = (i % 2) ? 16.0f : -1e30f;
        const auto out = run (chain, in);
        for (const auto& channel : out)
            for (float v : channel)
                ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 16.0f) << v;
    }
}

TEST (VocalChainProcess, SubBlocksGiveSameResultAsSeparateCalls)
{
    // A 1000-sample view with block size 256 is processed as 256, 256, 256 and 232.
    auto signal = makeSignal (1000, 9, false);
    // Two chains with the same preparation and controls start from the same state, so a difference
    // can only come from how the calls are divided.
    VocalChain whole, pieces;
    whole.prepare (48000.0, 256);
    pieces.prepare (48000.0, 256);
    handOver (whole, 0.6f);
    handOver (pieces, 0.6f);

    const auto out = run (whole, { signal, signal });
    std::vector<float> joined;
    for (int start : { 0, 256, 512, 768 })
    {
        const int n = std::min (256, 1000 - start);
        std::vector<float> part (signal.begin() + start, signal.begin() + start + n);
        const auto o = run (pieces, { part, part });
        joined.insert (joined.end(), o[0].begin(), o[0].end());
    }
    // The sizes must agree before the loop indexes both. Exact equality then shows that glide,
    // delays and filters carry on across block borders without a restart.
    ASSERT_EQ (joined.size(), out[0].size());
    for (size_t i = 0; i < joined.size(); ++i)
        ASSERT_EQ (joined[i], out[0][i]) << i;
}

TEST (VocalChainControls, HandOverClampsControls)
{
    VocalChain chain;
    // Non-finite controls become 0, even +infinity, whereas a finite 2 is limited to 1. Mode 9 is
    // limited to 3 and also reaches the pitch stage. The chain needs no prepare for this.
    chain.setParameters (kNaN, -1.0f, 2.0f, kInf, -kInf, 0.5f, kNaN, 9);
    EXPECT_EQ (chain.toneStage.plessaTarget, 0.0f);
    EXPECT_EQ (chain.toneStage.bodyTarget, 0.0f);
    EXPECT_EQ (chain.toneStage.airTarget, 1.0f);
    EXPECT_EQ (chain.pitchStage.melodyTarget, 0.0f);
    EXPECT_EQ (chain.pitchStage.tuneTarget, 0.0f);
    EXPECT_EQ (chain.pitchStage.harmonyTarget, 0.5f);
    EXPECT_EQ (chain.mixTarget, 0.0f);
    EXPECT_EQ (chain.mode, 3);
    EXPECT_EQ (chain.pitchStage.harmonyMode, 3);
    chain.setParameters (0, 0, 0, 0, 0, 0, 0, -4);
    EXPECT_EQ (chain.mode, 0);
}
