/*
 * Feeds a stereo lookahead limiter known signals and checks both the samples that come out and the
 * running state it exposes. The tests take limiters from preparedAt, so no history passes from one
 * test to another. Some expectations are exact values worked out from the lookahead length,
 * written w or W here, and from the ceiling; others hold only within a tolerance. The last test
 * uses the sample-by-sample path, checked by the tests before it, as the reference for block
 * processing.
 */
#include "dsp/LookaheadLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using tavrin::LookaheadLimiter;

namespace
{
struct RateCase
{
    double rate;
    // Expected delay in samples: 2 ms of the rate, rounded, so 44100 * 0.002 = 88.2 gives 88.
    int lookahead;
};

class LimiterLookahead : public ::testing::TestWithParam<RateCase> {};

LookaheadLimiter preparedAt (double rate)
{
    LookaheadLimiter limiter;
    limiter.prepare (rate);
    return limiter;
}
} // namespace

TEST_P (LimiterLookahead, IsTwoMillisecondsRounded)
{
    auto limiter = preparedAt (GetParam().rate);
    EXPECT_EQ (limiter.lookaheadSamples, GetParam().lookahead);
    // Both rings depend on the lookahead: at 48000 Hz, W = 96 gives 98 peak slots and 97 gain
    // slots. A freshly prepared gainSum equals the number of gain slots, the sum of that many
    // unity gains.
    EXPECT_EQ (limiter.peaks.size(), static_cast<size_t> (GetParam().lookahead + 2));
    EXPECT_EQ (limiter.gains.size(), static_cast<size_t> (GetParam().lookahead + 1));
    EXPECT_DOUBLE_EQ (limiter.gainSum, GetParam().lookahead + 1.0);
}

// The last argument names the cases after their rate, such as "44100Hz". GoogleTest needs these
// names to be unique and alphanumeric, so two cases with the same whole-number rate would clash.
INSTANTIATE_TEST_SUITE_P (Rates, LimiterLookahead,
                          ::testing::Values (RateCase { 8000, 16 }, RateCase { 44100, 88 }, RateCase { 48000, 96 },
                                             RateCase { 96000, 192 }, RateCase { 384000, 768 }),
                          [] (const ::testing::TestParamInfo<RateCase>& c) { return std::to_string (static_cast<int> (c.param.rate)) + "Hz"; });

TEST (LookaheadLimiter, ReleaseCoefficientIsSeventyMilliseconds)
{
    auto limiter = preparedAt (48000);
    EXPECT_NEAR (limiter.releaseCoefficient, 0.0002976, 1e-7);
    // This is 1 - exp(-1 / 3360), since 70 ms at 48000 Hz is 3360 samples. Writing it with expm1
    // avoids the digits lost when a number so close to 1 is subtracted from 1.
    EXPECT_DOUBLE_EQ (limiter.releaseCoefficient, -std::expm1 (-1.0 / (0.07 * 48000.0)));
}

TEST (LookaheadLimiter, SilenceStaysSilentWithUnityGain)
{
    auto limiter = preparedAt (48000);
    for (int i = 0; i < 2000; ++i)
    {
        auto [l, r] = limiter.processSample (0.0f, 0.0f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }
    EXPECT_EQ (limiter.gain, 1.0);
}

TEST (LookaheadLimiter, SignalBelowCeilingPassesDelayedUnchanged)
{
    auto limiter = preparedAt (44100);
    const int w = limiter.lookaheadSamples;
    std::vector<float> in (3000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.965f * std::sin (0.05f * static_cast<float> (i));

    for (size_t i = 0; i < in.size(); ++i)
    {
        // The right channel is the negated left, so swapped or mixed channels would fail. The
        // comparison is exact: at unity gain the samples must come through with no rounding at
        // all.
        auto [l, r] = limiter.processSample (in[i], -in[i]);
        // With W = 88 here, outputs 0 to 87 are the zeros of a cleared delay and output 88 is
        // in[0].
        const float expected = i >= static_cast<size_t> (w) ? in[i - static_cast<size_t> (w)] : 0.0f;
        ASSERT_EQ (l, expected) << i;
        ASSERT_EQ (r, -expected) << i;
    }
}

TEST (LookaheadLimiter, ImpulseLeavesAtCeilingAfterLookahead)
{
    auto limiter = preparedAt (48000);
    const int w = limiter.lookaheadSamples;
    const double halfCeiling = static_cast<double> (LookaheadLimiter::ceiling) / 2.0;

    std::vector<float> out;
    for (int i = 0; i < 4 * w; ++i)
    {
        auto [l, r] = limiter.processSample (i == 0 ? 2.0f : 0.0f, 0.0f);
        out.push_back (l);
        EXPECT_EQ (r, 0.0f);
        if (i <= w)
        {
            // A peak of 2.0 needs a gain of 0.965 / 2 = 0.4825. It must hold from the call that
            // takes the impulse in to the call that lets it out, W + 1 calls in all, as many as
            // the gain ring has slots.
            EXPECT_DOUBLE_EQ (limiter.gain, halfCeiling) << i;
        }
    }
    for (int i = 0; i < 4 * w; ++i)
    {
        if (i == w)
        {
            // The delayed 2.0 times 0.4825 lands on the ceiling. A gain that had not fully come
            // down by this call would leave the output above it.
            EXPECT_NEAR (out[static_cast<size_t> (i)], 0.965f, 1e-6f);
        }
        else
        {
            EXPECT_EQ (out[static_cast<size_t> (i)], 0.0f) << i;
        }
    }
}

TEST (LookaheadLimiter, EqualPeakReplacesBackEntryWithNewerStamp)
{
    auto limiter = preparedAt (8000); // W = 16
    limiter.processSample (1.5f, 0.0f);
    limiter.processSample (1.5f, 0.0f);
    // Number of entries between head and tail in the ring. Adding the size before subtracting
    // keeps the unsigned result right when the tail has wrapped round below the head.
    const auto live = (limiter.peakTail + limiter.peaks.size() - limiter.peakHead) % limiter.peaks.size();
    EXPECT_EQ (live, 1u);
    // Times count from 0, so the second call carries stamp 1. Keeping the newer stamp matters
    // because an equal peak must stay in force for a full window after its latest occurrence.
    EXPECT_EQ (limiter.peaks[limiter.peakHead].time, 1);
    EXPECT_EQ (limiter.peaks[limiter.peakHead].peak, 1.5f);
}

TEST (LookaheadLimiter, NonFiniteChannelIsMeasuredAsZero)
{
    auto limiter = preparedAt (48000);
    const int w = limiter.lookaheadSamples;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3 * w; ++i)
    {
        // NaN and infinity alternate on the left while the right stays below the ceiling. The bad
        // channel must come out as zero and must not pull down the gain that both channels share.
        auto [l, r] = limiter.processSample (i % 2 == 0 ? nan : inf, 0.5f);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, i >= w ? 0.5f : 0.0f);
    }
    EXPECT_EQ (limiter.gain, 1.0);
}

TEST (LookaheadLimiter, GainRecoversWithReleaseAfterLoudRun)
{
    auto limiter = preparedAt (48000);
    const int w = limiter.lookaheadSamples;
    // 1.93 is twice the ceiling of 0.965, so the gain settles at 0.5.
    for (int i = 0; i < 10 * w; ++i)
        limiter.processSample (1.93f, 1.93f);
    EXPECT_NEAR (limiter.gain, 0.5, 1e-6);

    for (int i = 0; i <= w; ++i)
        limiter.processSample (0.0f, 0.0f);
    // The loud part has left the window: 70 ms later about 63 % of the way back to 1.
    const double start = limiter.gain;
    for (int i = 0; i < 3360; ++i)
        limiter.processSample (0.0f, 0.0f);
    // Progress is measured as a fraction of the distance left to unity, so the exact starting gain
    // does not matter. From 0.5, one time constant of 3360 samples leads to about 0.5 + 0.5 *
    // 0.632 = 0.816.
    EXPECT_NEAR ((limiter.gain - start) / (1.0 - start), 1.0 - std::exp (-1.0), 0.01);
    EXPECT_LE (limiter.gain, 1.0);
}

TEST (LookaheadLimiter, OutputNeverExceedsCeilingOnHostileSignal)
{
    for (double rate : { 8000.0, 44100.0, 96000.0 })
    {
        auto limiter = preparedAt (rate);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> level (-16.0f, 16.0f);
        std::uniform_int_distribution<int> length (1, 400);
        float maxOut = 0.0f;
        for (int burst = 0; burst < 400; ++burst)
        {
            const int n = length (rng);
            const float a = level (rng);
            const bool square = burst % 3 == 0;
            for (int i = 0; i < n; ++i)
            {
                // Every third burst is a square wave that flips sign every 7 samples, giving long
                // runs of equal peaks; the others are noise with a new level on each sample.
                const float l = square ? ((i / 7) % 2 == 0 ? a : -a) : level (rng);
                const float r = burst % 5 == 0 ? 0.0f : level (rng) * 0.5f;
                // The trailing underscore is needed because "or" is a reserved operator word in
                // C++.
                auto [ol, or_] = limiter.processSample (l, r);
                maxOut = std::max ({ maxOut, std::abs (ol), std::abs (or_) });
            }
        }
        // The small relative margin allows for float rounding only.
        EXPECT_LE (maxOut, LookaheadLimiter::ceiling * (1.0f + 1e-6f)) << rate;
    }
}

// The chain limits whole blocks in place: the same bits and the same state as sample by sample,
// whatever the block lengths, through bursts, equal peaks, silence and non-finite samples.
TEST (LookaheadLimiter, BlocksGiveTheSamplesAndStateOfSampleBySample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> level (-3.0f, 3.0f);
    std::vector<float> left (6000), right (6000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Sections of 300 samples cycle through soft, loud and silent, so the gain falls and
        // recovers repeatedly over the 6000 samples.
        const bool loud = (i / 300) % 3 == 1, quiet = (i / 300) % 3 == 2;
        left[i] = quiet ? 0.0f : (loud ? level (rng) : 0.2f * level (rng));
        // The 1.75 peaks go on through the left channel's silent sections, so the limiter still
        // has work there.
        right[i] = i % 97 == 0 ? nan : (i % 50 < 3 ? 1.75f : 0.5f * left[i]);
    }

    // At 48000 Hz the lookahead is 96, so 96 and 97 sit on either side of the window's edge.
    // Several sizes do not divide 6000: blocks of 7 end with a block of one sample.
    for (int block : { 1, 7, 96, 97, 512, 6000 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        auto single = preparedAt (48000);
        auto blocks = preparedAt (48000);
        // process overwrites its buffers, so it works on copies and the originals remain as input
        // for the single-sample limiter.
        auto l = left, r = right;
        for (size_t start = 0; start < l.size(); start += static_cast<size_t> (block))
            blocks.process (l.data() + start, r.data() + start, static_cast<int> (std::min (static_cast<size_t> (block), l.size() - start)));
        for (size_t i = 0; i < left.size(); ++i)
        {
            const auto [sl, sr] = single.processSample (left[i], right[i]);
            ASSERT_EQ (sl, l[i]) << "left " << i;
            ASSERT_EQ (sr, r[i]) << "right " << i;
        }
        // Equal output could still hide a difference that shows only later, so the state is
        // compared too. gainSum must match exactly, although a sum of floating-point values can
        // change with the order of its additions.
        EXPECT_EQ (blocks.gain, single.gain);
        EXPECT_EQ (blocks.gainSum, single.gainSum);
        EXPECT_EQ (blocks.clock, single.clock);
        EXPECT_EQ (blocks.peakHead, single.peakHead);
        EXPECT_EQ (blocks.peakTail, single.peakTail);
        EXPECT_EQ (blocks.delayIndex, single.delayIndex);
        EXPECT_EQ (blocks.gainIndex, single.gainIndex);
    }
}
