#include "dsp/ToneStage.h"
#include "dsp/VectorMath.h"
#include "dsp/VocalChain.h"

#include "dsp/Sanitize.h"
#include "dsp/ToneStageTuning.h"
#include "tests/dsp/ToneStageExactPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using tavrin::VocalChain;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float dbOf (float energy) { return 10.0f * std::log10 (std::max (energy, 1e-12f)); }

/** Stereo sample generator at the oversampled rate: index in, (left, right) out. */
using Generator = std::function<std::pair<float, float> (long)>;

/** Amplitude of each channel of a quadrature tone whose mean power (L^2 + R^2) / 2 is levelDb. */
double quadratureAmplitude (double levelDb) { return std::sqrt (2.0 * std::pow (10.0, levelDb / 10.0)); }

/** Sine on the left, cosine on the right: the two channels' powers sum to a constant, so the stage's
    detectors see a steady level without ripple. A 10 ms fade-in keeps the onset from splashing
    into the high-frequency detectors. */
Generator quadratureTone (double hz, double levelDb, double rate)
{
    const double a = quadratureAmplitude (levelDb);
    const double fadeSamples = 0.01 * rate;
    return [=] (long i) {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / rate;
        const double amplitude = a * std::min (1.0, static_cast<double> (i) / fadeSamples);
        return std::make_pair (static_cast<float> (amplitude * std::sin (phase)),
                               static_cast<float> (amplitude * std::cos (phase)));
    };
}

Generator sum (Generator a, Generator b)
{
    return [=] (long i) {
        const auto x = a (i), y = b (i);
        return std::make_pair (x.first + y.first, x.second + y.second);
    };
}

/** A chain prepared at 48 kHz whose tone stage is driven directly at the oversampled rate. */
class ToneRig
{
public:
    explicit ToneRig (float plessa = 0.52f, float body = 0.5f, float air = 0.5f, float detail = 0.0f,
                      float smooth = 0.0f, int mode = 1)
    {
        chain.prepare (48000.0, 512);
        auto& t = chain.toneStage;
        t.detailTarget = t.detailCurrent = detail;
        t.smoothTarget = t.smoothCurrent = smooth;
        chain.setParameters (plessa, body, air, 0.0f, 0.0f, 0.0f, 1.0f, mode);
    }

    double rate() const { return chain.oversampledRate; }
    long samples (double seconds) const { return static_cast<long> (seconds * rate()); }

    /** Runs the generator for the given time in blocks; calls observe after every block. Returns the
        output's mean power (L^2 + R^2) / 2 over the last quarter of the run. */
    double run (double seconds, const Generator& generator, int block = 1024,
                const std::function<void()>& observe = {})
    {
        return runSamples (samples (seconds), generator, block, observe);
    }

    /** The same for a count of oversampled samples. */
    double runSamples (long total, const Generator& generator, int block = 1024,
                       const std::function<void()>& observe = {})
    {
        std::vector<float> left (static_cast<size_t> (block)), right (static_cast<size_t> (block));
        double power = 0.0;
        long counted = 0;
        for (long start = 0; start < total; start += block)
        {
            const int n = static_cast<int> (std::min<long> (block, total - start));
            for (int j = 0; j < n; ++j)
                std::tie (left[static_cast<size_t> (j)], right[static_cast<size_t> (j)]) = generator (position + j);
            float* channels[2] = { left.data(), right.data() };
            juce::dsp::AudioBlock<float> view (channels, 2, static_cast<size_t> (n));
            chain.toneStage.process (chain, view);
            for (int j = 0; j < n; ++j)
                if (start + j >= total * 3 / 4)
                {
                    power += 0.5 * (static_cast<double> (left[static_cast<size_t> (j)]) * left[static_cast<size_t> (j)]
                                    + static_cast<double> (right[static_cast<size_t> (j)]) * right[static_cast<size_t> (j)]);
                    ++counted;
                }
            position += n;
            if (observe)
                observe();
        }
        return counted > 0 ? power / static_cast<double> (counted) : 0.0;
    }

    VocalChain chain;
    long position = 0;
};

Generator silence()
{
    return [] (long) { return std::make_pair (0.0f, 0.0f); };
}
} // namespace

struct CompressorCase
{
    float plessa;
    double levelDb;
    double expectedDb;
};

class CompressorCurve : public ::testing::TestWithParam<CompressorCase>
{
};

// Threshold -18 - 8 P dB, ratio 1 + 3 P, 8 dB quadratic knee. The steady quadrature tone gives a
// ripple-free level, so the settled compressor gain is the static curve to within the
// 1 kHz tone's high-pass loss (below 0.001 dB) and the glide's last approach.
TEST_P (CompressorCurve, SettledGainFollowsStaticCurve)
{
    const auto& c = GetParam();
    ToneRig rig (c.plessa);
    rig.run (0.4, quadratureTone (1000.0, c.levelDb, rig.rate()));
    EXPECT_NEAR (rig.chain.toneStage.compressorDb, c.expectedDb, 0.02) << "level " << c.levelDb;
}

INSTANTIATE_TEST_SUITE_P (
    Levels, CompressorCurve,
    ::testing::Values (CompressorCase { 1.0f, -40.0, 0.0 },        // far below threshold -26
                       CompressorCase { 1.0f, -30.0, 0.0 },        // knee starts at threshold - 4
                       CompressorCase { 1.0f, -26.0, -0.75 },      // at threshold: slope * 16 / 16
                       CompressorCase { 1.0f, -24.0, -1.6875 },    // in the knee: -0.75 * 36 / 16
                       CompressorCase { 1.0f, -16.0, -7.5 },       // 10 dB over at 4:1
                       CompressorCase { 1.0f, -6.0, -15.0 },       // 20 dB over at 4:1
                       CompressorCase { 0.5f, -12.0, -6.0 },       // threshold -22, ratio 2.5:1
                       CompressorCase { 0.0f, -6.0, 0.0 }));       // PLESSA 0: slope 0

TEST (ToneStage, PlessaZeroPassesLevelUnchanged)
{
    ToneRig rig (0.0f);
    const double levelDb = -6.0;
    const double outPower = rig.run (0.5, quadratureTone (1000.0, levelDb, rig.rate()));
    const auto& t = rig.chain.toneStage;
    EXPECT_EQ (t.compressorDb, 0.0f);
    EXPECT_EQ (t.expanderGain, 1.0f);
    EXPECT_EQ (t.rideDb, 0.0f);
    // Only the input high-pass (65 Hz) is left in the path: its loss at 1 kHz is far below 0.01 dB.
    EXPECT_NEAR (10.0 * std::log10 (outPower), levelDb, 0.01);
}

struct RideCase
{
    float plessa;
    double limitDb;
};

class RideLimit : public ::testing::TestWithParam<RideCase>
{
};

// A 20 dB drop under the slow ride energy asks for 6.4 dB of lift: the ride gives at most 2 dB times PLESSA.
TEST_P (RideLimit, RideLiftsAQuietPassageByAtMostTwoDbTimesPlessa)
{
    const auto& c = GetParam();
    ToneRig rig (c.plessa);
    auto& t = rig.chain.toneStage;
    float highest = -100.0f, lowest = 100.0f;
    const auto track = [&] {
        highest = std::max (highest, t.rideDb);
        lowest = std::min (lowest, t.rideDb);
    };
    rig.run (1.0, quadratureTone (1000.0, -30.0, rig.rate()), 256, track);
    rig.run (1.5, quadratureTone (1000.0, -10.0, rig.rate()), 256, track); // a rise: the ride trims
    EXPECT_GE (lowest, -c.limitDb - 1e-5);
    EXPECT_LT (lowest, -0.5 * c.limitDb);
    highest = -100.0f;
    rig.run (1.5, quadratureTone (1000.0, -30.0, rig.rate()), 256, track); // a drop: the ride lifts
    EXPECT_TRUE (t.rideGateOpen);
    EXPECT_LE (highest, c.limitDb + 1e-5);
    EXPECT_GT (highest, c.limitDb - 0.05);
}

INSTANTIATE_TEST_SUITE_P (Plessa, RideLimit, ::testing::Values (RideCase { 1.0f, 2.0 }, RideCase { 0.5f, 1.0 }));

struct ExpanderCase
{
    float plessa;
    double levelDb;
    double expectedDb;
};

class ExpanderFloor : public ::testing::TestWithParam<ExpanderCase>
{
};

// Below -55 dB the expander falls 0.75 dB per dB, to at most -18 dB, scaled by PLESSA.
TEST_P (ExpanderFloor, SettledGainFollowsExpanderCurve)
{
    const auto& c = GetParam();
    ToneRig rig (c.plessa);
    rig.run (1.5, quadratureTone (1000.0, c.levelDb, rig.rate()));
    EXPECT_NEAR (20.0 * std::log10 (rig.chain.toneStage.expanderGain), c.expectedDb, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Levels, ExpanderFloor,
                          ::testing::Values (ExpanderCase { 1.0f, -50.0, 0.0 }, ExpanderCase { 1.0f, -65.0, -7.5 },
                                             ExpanderCase { 1.0f, -90.0, -18.0 }, ExpanderCase { 0.5f, -90.0, -9.0 },
                                             ExpanderCase { 0.0f, -90.0, 0.0 }));

struct DeEssCase
{
    const char* name;
    double sibilantDb;  // level of a 16 kHz quadrature tone, well inside the detector band
    double lowDb;       // level of a 300 Hz quadrature tone added to it; below -200 means none
    float air;
    double expectedDb;  // NaN: only "engages" (at least 1 dB of cut) is asserted
};

class DeEsser : public ::testing::TestWithParam<DeEssCase>
{
};

// With PLESSA 0 the gain ahead of the de-esser is exactly 1, so the detector sees the test tones as
// they are; the de-esser cuts (0.35 + 0.2 AIR) times its depth only when the band is above -40 dB and
// within 7.5 dB of the full band.
TEST_P (DeEsser, CutsOnlyLoudSibilanceThatDominatesTheFullBand)
{
    const auto& c = GetParam();
    ToneRig rig (0.0f, 0.5f, c.air);
    Generator g = quadratureTone (16000.0, c.sibilantDb, rig.rate());
    if (c.lowDb > -200.0)
        g = sum (g, quadratureTone (300.0, c.lowDb, rig.rate()));
    rig.run (0.3, g);
    const float deEssDb = rig.chain.toneStage.deEssDb;
    if (std::isnan (c.expectedDb))
    {
        EXPECT_LT (deEssDb, -1.0f);
        return;
    }
    if (c.expectedDb == 0.0)
    {
        EXPECT_EQ (deEssDb, 0.0f);
        return;
    }
    // The detector's high-pass loses a little of the 16 kHz tone: take it from its response.
    const auto& f = rig.chain.toneStage.deEssDetector[0];
    const auto zInv = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * 16000.0 / rig.rate());
    const double lossDb = 20.0 * std::log10 (std::abs ((f.b0 + f.b1 * zInv + f.b2 * zInv * zInv)
                                                       / (1.0 + f.a1 * zInv + f.a2 * zInv * zInv)));
    const double bandDb = c.sibilantDb + lossDb;
    const double depth = std::clamp (std::min (0.6 * std::max (bandDb + 40.0, 0.0), 1.1 * std::max (lossDb + 7.5, 0.0)), 0.0, 9.0);
    EXPECT_NEAR (deEssDb, -(0.35 + 0.2 * c.air) * depth, 0.02);
    EXPECT_NEAR (deEssDb, c.expectedDb, 0.1) << "rough figure";
}

INSTANTIATE_TEST_SUITE_P (
    Bands, DeEsser,
    ::testing::Values (DeEssCase { "LoudSibilanceAlone", -20.0, -300.0, 0.5f, -3.7 },      // ratio term 8.25 dB
                       DeEssCase { "ModerateSibilance", -30.0, -300.0, 0.5f, -2.7 },       // level term 6 dB
                       DeEssCase { "FullAir", -20.0, -300.0, 1.0f, -4.5 },                 // factor 0.55
                       DeEssCase { "BelowMinusForty", -42.0, -300.0, 0.5f, 0.0 },
                       DeEssCase { "TwelveDbUnderFullBand", -20.0, -8.0, 0.5f, 0.0 },
                       DeEssCase { "OneDbUnderFullBand", -20.0, -26.0, 0.5f, std::nan ("") }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

struct HarshCase
{
    float smooth;
    double levelDb;
    double expectedDb;
};

class Harshness : public ::testing::TestWithParam<HarshCase>
{
};

// A 3400 Hz tone sits inside the 2.2-6 kHz band, about 1 dB under the full band: the ratio factor is 1
// and the cut is -7 SMOOTH times the level factor (1 from -35 dB). The output at 3400 Hz drops by the
// cut relative to SMOOTH 0.
TEST_P (Harshness, CutScalesWithSmoothAndLevel)
{
    const auto& c = GetParam();
    ToneRig reference (0.0f, 0.5f, 0.5f, 0.0f, 0.0f);
    ToneRig rig (0.0f, 0.5f, 0.5f, 0.0f, c.smooth);
    const double refPower = reference.run (0.3, quadratureTone (3400.0, c.levelDb, reference.rate()));
    const double power = rig.run (0.3, quadratureTone (3400.0, c.levelDb, rig.rate()));
    EXPECT_NEAR (rig.chain.toneStage.deHarshDb, c.expectedDb, 1e-3);
    EXPECT_NEAR (10.0 * std::log10 (power / refPower), c.expectedDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Smooth, Harshness,
                          ::testing::Values (HarshCase { 1.0f, -20.0, -7.0 }, HarshCase { 0.5f, -20.0, -3.5 },
                                             HarshCase { 1.0f, -45.0, -7.0 / 3.0 }, HarshCase { 1.0f, -55.0, 0.0 },
                                             HarshCase { 0.0f, -20.0, 0.0 }));

TEST (ToneStage, HarshnessIgnoresALowTone)
{
    ToneRig rig (0.0f, 0.5f, 0.5f, 0.0f, 1.0f);
    rig.run (0.3, quadratureTone (300.0, -20.0, rig.rate()));
    EXPECT_EQ (rig.chain.toneStage.deHarshDb, 0.0f);
}

struct ActivityCase
{
    const char* name;
    float plessa, air;
    double hz, levelDb;
    double expected;
};

class Activity : public ::testing::TestWithParam<ActivityCase>
{
};

// activity = (compressor cut + de-esser cut) / 18 dB, clamped to 0..1: 9 dB + 9 dB or more reads 1.
TEST_P (Activity, SettlesAtTotalReductionOverEighteenDb)
{
    const auto& c = GetParam();
    ToneRig rig (c.plessa, 0.5f, c.air);
    rig.run (0.6, quadratureTone (c.hz, c.levelDb, rig.rate()));
    const auto& t = rig.chain.toneStage;
    if (c.expected == 0.0)
        EXPECT_EQ (t.activity, 0.0f);
    else
        EXPECT_NEAR (t.activity, c.expected, 2e-3) << "compressor " << t.compressorDb << " de-esser " << t.deEssDb;
}

INSTANTIATE_TEST_SUITE_P (
    Reduction, Activity,
    ::testing::Values (ActivityCase { "NoReduction", 1.0f, 0.5f, 1000.0, -40.0, 0.0 },
                       ActivityCase { "CompressionOnly", 1.0f, 0.5f, 1000.0, -16.0, 7.5 / 18.0 },
                       ActivityCase { "CompressionAndDeEssingBeyondEighteenDb", 1.0f, 1.0f, 16000.0, -6.0, 1.0 }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ToneStage, SilenceDecaysAndRideGateClosesAfterSixTenthsOfASecond)
{
    ToneRig rig (1.0f);
    auto& t = rig.chain.toneStage;
    rig.run (0.3, quadratureTone (1000.0, -20.0, rig.rate()));
    ASSERT_TRUE (t.rideGateOpen);

    // Through the silence: in blocks while the level falls towards -48 dB, then sample by sample,
    // counting from the first sample that reads -48 dB or less.
    while (dbOf (t.levelEnergy) > -47.9f)
        rig.runSamples (64, silence(), 64);
    const long bound = 1 + static_cast<long> (0.6 * rig.rate());
    long quietSamples = 0, closedAfter = -1;
    for (long i = 0; i < bound + 20000; ++i)
    {
        rig.runSamples (1, silence(), 1);
        if (dbOf (t.levelEnergy) <= -48.0f)
            ++quietSamples;
        if (closedAfter < 0 && ! t.rideGateOpen)
            closedAfter = quietSamples;
    }
    EXPECT_EQ (closedAfter, bound);
    EXPECT_EQ (t.rideHoldCounter, bound);

    std::vector<float> left (4096), right (4096);
    rig.run (2.0, silence()); // 72 dB more at the 120 ms release
    float* channels[2] = { left.data(), right.data() };
    juce::dsp::AudioBlock<float> view (channels, 2, left.size());
    rig.chain.toneStage.process (rig.chain, view);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_LT (std::abs (left[i]), 1e-9f);
        ASSERT_LT (std::abs (right[i]), 1e-9f);
    }
    EXPECT_EQ (t.rideHoldCounter, bound);
    EXPECT_LT (t.activity, 1e-6f);
    // A float glide with the 140 ms coefficient stops about 2e-4 short of its target (its step
    // rounds away): 0.014 dB at the -18 dB floor.
    EXPECT_NEAR (t.expanderGain, std::pow (10.0f, -18.0f / 20.0f), 4e-4f);
    EXPECT_EQ (dbOf (t.levelEnergy), -120.0f);
}

TEST (ToneStage, HostileInputGivesFiniteOutputWithinSixteen)
{
    ToneRig rig (1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    const float hostile[] = { kNaN, kInf, -kInf, 1.0e30f, -1.0e30f, 16.5f, -3.0e5f, 1.0e-40f };
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> left (2048), right (2048);
    for (int block = 0; block < 40; ++block)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = u (rng);
            right[i] = u (rng);
            if (i % 61 == static_cast<size_t> (block % 7))
                left[i] = hostile[(i / 61) % 8];
            if (i % 83 == 3)
                right[i] = hostile[(i / 83 + 3) % 8];
        }
        float* channels[2] = { left.data(), right.data() };
        juce::dsp::AudioBlock<float> view (channels, 2, left.size());
        rig.chain.toneStage.process (rig.chain, view);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (left[i]) && std::abs (left[i]) <= 16.0f) << left[i];
            ASSERT_TRUE (std::isfinite (right[i]) && std::abs (right[i]) <= 16.0f) << right[i];
        }
    }
    const auto& t = rig.chain.toneStage;
    for (float v : { t.levelEnergy, t.sibilanceEnergy, t.fullEnergy, t.compressorDb, t.deEssDb, t.expanderGain,
                     t.activity, t.sheenEnergy, t.harshEnergy, t.deHarshDb, t.rideEnergy, t.rideDb })
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_TRUE (std::isfinite (t.makeup.ratioDb));
}

// --- computeMakeupGain -------------------------------------------------------------------------

namespace
{
tavrin::MakeupGain preparedMakeup()
{
    VocalChain chain;
    chain.prepare (48000.0, 512);
    return chain.toneStage.makeup;
}
} // namespace

TEST (MakeupGain, GivesBackSteadyReductionUpToItsCap)
{
    auto m = preparedMakeup();
    float mk = 0.0f;
    for (long i = 0; i < 384000; ++i) // 2 s: the 0.12 s attack has settled
        mk = tavrin::computeMakeupGain (m, 0.01f, -6.0f, -20.0f, 1.0f);
    EXPECT_NEAR (m.ratioDb, 6.0, 1e-3);
    EXPECT_NEAR (mk, 6.0f, 1e-3f);

    // The cap is 3 dB per unit of amount plus the present reduction; the fade runs from -48 to -60 dB.
    EXPECT_NEAR (tavrin::computeMakeupGain (m, 0.01f, -1.0f, -20.0f, 1.0f), 4.0f, 1e-3f);
    EXPECT_NEAR (tavrin::computeMakeupGain (m, 0.01f, -1.0f, -20.0f, 0.5f), 2.5f, 1e-3f);
    EXPECT_NEAR (tavrin::computeMakeupGain (m, 0.01f, -6.0f, -54.0f, 1.0f), 0.5f * m.ratioDb, 1e-3f);
    EXPECT_EQ (tavrin::computeMakeupGain (m, 0.01f, -6.0f, -60.0f, 1.0f), 0.0f);
}

TEST (MakeupGain, HoldsItsEnergiesThroughThreeQuartersOfASecondOfQuiet)
{
    auto m = preparedMakeup();
    ASSERT_EQ (m.holdLength, 144000); // 0.75 s at 192 kHz
    for (long i = 0; i < 96000; ++i)
        tavrin::computeMakeupGain (m, 0.01f, -6.0f, -20.0f, 1.0f);
    const double inputEnergy = m.inputEnergy, compressedEnergy = m.compressedEnergy;

    for (int i = 1; i < m.holdLength; ++i)
        tavrin::computeMakeupGain (m, 0.0f, 0.0f, -48.0f, 1.0f); // exactly -48 dB counts as quiet
    EXPECT_EQ (m.inputEnergy, inputEnergy);
    EXPECT_EQ (m.compressedEnergy, compressedEnergy);
    EXPECT_EQ (m.holdCounter, m.holdLength - 1);

    tavrin::computeMakeupGain (m, 0.0f, 0.0f, -70.0f, 1.0f);
    EXPECT_EQ (m.inputEnergy, 0.0);
    EXPECT_EQ (m.compressedEnergy, 0.0);
    EXPECT_EQ (m.holdCounter, m.holdLength);

    const double ratio = m.ratioDb;
    for (int i = 0; i < 48000; ++i)
        tavrin::computeMakeupGain (m, 0.0f, 0.0f, -70.0f, 1.0f);
    EXPECT_EQ (m.holdCounter, m.holdLength);
    EXPECT_NEAR (m.ratioDb, ratio * std::exp (-48000.0 / (0.25 * 192000.0)), 1e-3); // 0.25 s release

    tavrin::computeMakeupGain (m, 0.01f, 0.0f, -30.0f, 1.0f);
    EXPECT_EQ (m.holdCounter, 0);
}

struct NonFiniteCase
{
    int argument; // 0 energy, 1 compressor dB, 2 level dB, 3 amount
    float value;
};

class MakeupNonFinite : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (MakeupNonFinite, ClearsStateAndReturnsZero)
{
    auto m = preparedMakeup();
    for (int i = 0; i < 1000; ++i)
        tavrin::computeMakeupGain (m, 0.01f, -6.0f, -20.0f, 1.0f);
    for (int i = 0; i < 10; ++i)
        tavrin::computeMakeupGain (m, 0.01f, -6.0f, -60.0f, 1.0f);
    ASSERT_GT (m.ratioDb, 0.0);
    ASSERT_GT (m.holdCounter, 0);

    float args[4] = { 0.01f, -6.0f, -20.0f, 1.0f };
    args[GetParam().argument] = GetParam().value;
    EXPECT_EQ (tavrin::computeMakeupGain (m, args[0], args[1], args[2], args[3]), 0.0f);
    EXPECT_EQ (m.inputEnergy, 0.0);
    EXPECT_EQ (m.compressedEnergy, 0.0);
    EXPECT_EQ (m.ratioDb, 0.0);
    EXPECT_EQ (m.holdCounter, 0);
}

INSTANTIATE_TEST_SUITE_P (Arguments, MakeupNonFinite, ::testing::Values (
    NonFiniteCase { 0, kNaN }, NonFiniteCase { 0, kInf }, NonFiniteCase { 1, kNaN }, NonFiniteCase { 1, -kInf },
    NonFiniteCase { 2, kNaN }, NonFiniteCase { 2, kInf }, NonFiniteCase { 3, kNaN }, NonFiniteCase { 3, -kInf }));

TEST (ToneStage, ModeChangeCrossfadesTheWeights)
{
    ToneRig rig (0.5f);
    auto& t = rig.chain.toneStage;
    rig.chain.setParameters (0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 3); // no snap: glides
    rig.run (0.015, silence());
    EXPECT_NEAR (t.modeWeights[1], std::exp (-1.0f), 1e-3f); // one 15 ms time constant
    EXPECT_EQ (t.modeWeights[1] + t.modeWeights[3], 1.0f);
    rig.run (0.25, silence()); // below 1e-7 after about 242 ms: exactly 0
    EXPECT_EQ (t.modeWeights[1], 0.0f);
    EXPECT_EQ (t.modeWeights[3], 1.0f);
}

// --- the stage against a plain per-sample rendering of its algorithm -----------------------------

namespace
{
using namespace tavrin::toneTuning;

float refClamp (float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
void refGlide (float& x, float y, float c) { x = x + (y - x) * c; }
float refDbToGain (float db) { return db > silentDb ? std::pow (10.0f, db / 20.0f) : 0.0f; }

/** Every step of the stage for one sample at a time, in the order of its description; the stage
    must produce exactly these samples and states however it is organised internally. */
void referenceProcess (VocalChain& chain, float* left, float* right, int n)
{
    auto& t = chain.toneStage;
    const int k = chain.mode;
    for (int i = 0; i < n; ++i)
    {
        refGlide (t.plessaCurrent, t.plessaTarget, t.controlGlide);
        refGlide (t.bodyCurrent, t.bodyTarget, t.controlGlide);
        refGlide (t.airCurrent, t.airTarget, t.controlGlide);
        refGlide (t.detailCurrent, t.detailTarget, t.controlGlide);
        refGlide (t.smoothCurrent, t.smoothTarget, t.controlGlide);
        const float P = t.plessaCurrent;
        float others = 0.0f;
        for (int m = 0; m < 4; ++m)
            if (m != k)
            {
                auto& w = t.modeWeights[static_cast<size_t> (m)];
                w = w - t.controlGlide * w;
                if (w < modeWeightFloor)
                    w = 0.0f;
                others += w;
            }
        t.modeWeights[static_cast<size_t> (k)] = refClamp (1.0f - others, 0.0f, 1.0f);

        if (t.designCounter == 0)
            tavrin::designToneFilters (chain);
        t.designCounter = (t.designCounter + 1) % designInterval;

        const float yL = t.contour[0].highPass.process (tavrin::sanitizeSample (left[i]));
        const float yR = t.contour[1].highPass.process (tavrin::sanitizeSample (right[i]));
        const float p = (yR * yR + yL * yL) * 0.5f;
        refGlide (t.levelEnergy, p, p > t.levelEnergy ? t.detectorAttack : t.detectorRelease);
        const float levelDb = 10.0f * std::log10 (std::max (t.levelEnergy, energyFloor));

        if (levelDb > quietDb)
        {
            if (! t.rideGateOpen)
            {
                t.rideEnergy = t.levelEnergy;
                t.rideGateOpen = true;
            }
            t.rideHoldCounter = 0;
            refGlide (t.rideEnergy, t.levelEnergy, t.levelEnergy > t.rideEnergy ? t.rideEnergyRise : t.rideEnergyFall);
        }
        else if (static_cast<double> (++t.rideHoldCounter) > rideHoldSeconds * chain.oversampledRate)
        {
            t.rideGateOpen = false;
            t.rideHoldCounter = 1 + static_cast<int32_t> (rideHoldSeconds * chain.oversampledRate);
        }

        const float levelFade = refClamp ((levelDb - quietDb) / levelFadeRangeDb, 0.0f, 1.0f);
        const float r = t.rideGateOpen
                            ? refClamp ((10.0f * std::log10 (std::max (t.rideEnergy, energyFloor)) - levelDb) * rideShare, -rideLimitDb, rideLimitDb) * P * levelFade
                            : 0.0f;
        refGlide (t.rideDb, r, t.rideDb > r ? t.rideGainFall : t.rideGainRise);

        const float e = refClamp ((levelDb - expanderKneeDb) * expanderSlope, expanderFloorDb, 0.0f) * P;
        const float eLin = refDbToGain (e);
        refGlide (t.expanderGain, eLin, eLin > t.expanderGain ? t.expanderOpen : t.expanderClose);

        const float threshold = thresholdDb - thresholdPerPlessaDb * P;
        const float over = levelDb - threshold;
        const float slope = 1.0f / (1.0f + ratioPerPlessa * P) - 1.0f;
        const float c = over <= -kneeHalfWidthDb ? 0.0f
                        : (over >= kneeHalfWidthDb ? over * slope
                                                   : slope * ((over + kneeHalfWidthDb) * (over + kneeHalfWidthDb)) * kneeScale);
        refGlide (t.compressorDb, c, c < t.compressorDb ? t.compressorAttack : t.compressorRelease);

        const float mk = tavrin::computeMakeupGain (t.makeup, p, t.compressorDb, levelDb, P);
        const float gain = refDbToGain (mk + t.compressorDb + t.rideDb) * t.expanderGain;
        const float gL = yL * gain, gR = yR * gain;

        const float sL = t.deEssDetector[0].process (gL), sR = t.deEssDetector[1].process (gR);
        const float sib = (sR * sR + sL * sL) * 0.5f, full = (gR * gR + gL * gL) * 0.5f;
        refGlide (t.sibilanceEnergy, sib, sib > t.sibilanceEnergy ? t.sibilanceAttack : t.sibilanceRelease);
        refGlide (t.fullEnergy, full, full > t.fullEnergy ? t.sibilanceAttack : t.sibilanceRelease);
        const float levelTerm = deEssLevelShare * std::max (10.0f * std::log10 (t.sibilanceEnergy + energyFloor) + deEssLevelOffsetDb, 0.0f);
        const float ratioTerm = deEssRatioShare
                                * std::max (10.0f * std::log10 ((t.sibilanceEnergy + energyFloor) / (t.fullEnergy + energyFloor)) + deEssRatioOffsetDb, 0.0f);
        const float depth = refClamp (std::min (levelTerm, ratioTerm), 0.0f, deEssMaxDepthDb);
        const float d = -(deEssPlessaShare * P + deEssBaseShare + deEssAirShare * t.airCurrent) * depth;
        refGlide (t.deEssDb, d, d < t.deEssDb ? t.sibilanceAttack : t.sibilanceRelease);

        const float bL = t.sheen[0].bandLowPass.process (t.sheen[0].bandHighPass.process (gL));
        const float bR = t.sheen[1].bandLowPass.process (t.sheen[1].bandHighPass.process (gR));
        const float sheenPower = (bR * bR + bL * bL) * 0.5f;
        refGlide (t.sheenEnergy, sheenPower, sheenPower > t.sheenEnergy ? t.detectorAttack : t.detectorRelease);
        const float V = refClamp (sheenRms / std::sqrt (t.sheenEnergy + sheenEnergyOffset), 1.0f, sheenMaxDrive);
        const float duck = refDbToGain (sheenDuckShare * t.deEssDb);
        const float N = (sheenPlessaShare * P + sheenDetailShare * t.detailCurrent) * levelFade * duck;
        float sheenOut[2];
        const float bands[2] = { bL, bR };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float u = bands[ch] * V;
            const float th = std::tanh (u);
            const float h = (sheenEven * (th * th) + sheenOdd * (th - u)) / V;
            auto& s = t.sheen[static_cast<size_t> (ch)];
            sheenOut[ch] = s.outLowPass.process (s.outHighPass.process (h)) * N;
        }

        const float hL = t.harsh[0].bandLowPass.process (t.harsh[0].bandHighPass.process (gL));
        const float hR = t.harsh[1].bandLowPass.process (t.harsh[1].bandHighPass.process (gR));
        const float harshPower = (hR * hR + hL * hL) * 0.5f;
        refGlide (t.harshEnergy, harshPower, harshPower > t.harshEnergy ? t.detectorAttack : t.detectorRelease);
        const float q = 10.0f * std::log10 ((t.harshEnergy + energyFloor) / (t.fullEnergy + energyFloor));
        const float sTarget = -harshMaxCutDb * t.smoothCurrent * refClamp ((q + harshRatioOffsetDb) / harshRatioRangeDb, 0.0f, 1.0f)
                              * refClamp ((levelDb + harshLevelOffsetDb) / harshLevelRangeDb, 0.0f, 1.0f);
        refGlide (t.deHarshDb, sTarget, sTarget < t.deHarshDb ? t.detectorAttack : t.detectorRelease);

        float* out[2] = { left, right };
        const float gained[2] = { gL, gR };
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& cf = t.contour[static_cast<size_t> (ch)];
            float x = cf.bodyPeak.process (gained[ch]);
            x = cf.lowMidDip.process (x);
            x = cf.presencePeak.process (x);
            x = cf.airShelf.process (x);
            x = t.deHarshPeak[static_cast<size_t> (ch)].process (x);
            x = t.deEssShelf[static_cast<size_t> (ch)].process (x);
            out[ch][i] = tavrin::sanitizeSample (x + sheenOut[ch]);
        }

        const float a = refClamp ((-t.compressorDb - t.deEssDb) / activityRangeDb, 0.0f, 1.0f);
        refGlide (t.activity, a, t.activityGlide);
    }
}

/** A vocal-like test signal at the oversampled rate with every condition the stage branches on:
    voiced tone with vibrato, sibilant bursts, harsh-band content, loud passages, quiet and silent gaps. */
std::vector<float> busySignal (double rate, long n, unsigned seed, float gainScale)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (n));
    double phase = 0.0;
    float hp = 0.0f, previous = 0.0f;
    for (long i = 0; i < n; ++i)
    {
        const double time = static_cast<double> (i) / rate;
        phase += 2.0 * juce::MathConstants<double>::pi * 200.0 * (1.0 + 0.01 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * time)) / rate;
        double voiced = 0.0;
        for (int h = 1; h <= 16; ++h)
            voiced += std::sin (phase * h) / h;
        const float white = noise (rng);
        hp = 0.9f * (hp + white - previous); // crude high-passed noise for the sibilant bursts
        previous = white;
        const double segment = std::fmod (time, 0.5);
        float level = 0.25f;
        if (segment > 0.40)
            level = 0.0f; // silent gap
        else if (segment > 0.33)
            level = 0.002f; // quiet tail
        else if (std::fmod (time, 1.0) < 0.2)
            level = 0.9f; // loud passage
        const float sibilant = segment > 0.2 && segment < 0.28 ? 0.4f * hp : 0.0f;
        x[static_cast<size_t> (i)] = gainScale * (level * static_cast<float> (voiced) + sibilant);
    }
    return x;
}

} // namespace

/** The largest output difference the stage's vector-form logarithms, powers and tanh may make
    against exact scalar calls: -110 dBFS. They differ from the scalar functions by a few units in
    the last place, which the gains and filters pass on at about 1e-7 of full scale. */
constexpr double vectorFormBound = 3.16e-6;

/** Largest absolute difference between two renderings. */
double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (static_cast<double> (a[i]) - static_cast<double> (b[i])));
    return largest;
}

/** The builds of the stage's per-sample work, each held to the exact algorithm; one the processor
    lacks is skipped. */
constexpr tavrin::ToneStageBuild everyBuild[] = { tavrin::ToneStageBuild::baseline, tavrin::ToneStageBuild::avx2Fma };

std::string buildName (tavrin::ToneStageBuild build)
{
    return build == tavrin::ToneStageBuild::avx2Fma ? "Avx2Fma" : "Baseline";
}

#define TAVRIN_SKIP_UNLESS_AVAILABLE(build)                                    \
    if (! tavrin::toneStageBuildAvailable (build))                            \
    GTEST_SKIP() << buildName (build) << " build: this processor lacks it"

struct EquivalenceCase
{
    const char* name;
    int block;
    int modeSwitch; // mode after the first third, without reset
};

class ToneStageEquivalence : public ::testing::TestWithParam<std::tuple<EquivalenceCase, tavrin::ToneStageBuild>>
{
};

// The stage, its exact-scalar form (ToneStageExactPath.cpp) and the plain per-sample rendering
// side by side: the exact form matches the plain rendering bit for bit (so it is the algorithm as
// described, however the stage is organised), and each build of the stage, whose elementary
// functions run in vector form, stays within vectorFormBound of both.
TEST_P (ToneStageEquivalence, MatchesPlainPerSampleRenderingWithinVectorFormBound)
{
    const auto& [c, build] = GetParam();
    TAVRIN_SKIP_UNLESS_AVAILABLE (build);
    VocalChain stage, exact, reference;
    for (auto* chain : { &stage, &exact, &reference })
    {
        chain->prepare (48000.0, 512);
        chain->toneStage.detailTarget = chain->toneStage.detailCurrent = 0.6f;
        chain->toneStage.smoothTarget = chain->toneStage.smoothCurrent = 0.8f;
        chain->setParameters (0.9f, 0.3f, 0.8f, 0.0f, 0.0f, 0.0f, 1.0f, 1);
    }
    const long n = static_cast<long> (1.2 * stage.oversampledRate);
    auto left = busySignal (stage.oversampledRate, n, 11, 1.0f);
    auto right = busySignal (stage.oversampledRate, n, 12, 0.8f);
    auto exactLeft = left, exactRight = right, refLeft = left, refRight = right;

    for (long start = 0, index = 0; start < n; start += c.block, ++index)
    {
        if (start >= n / 3 && start - c.block < n / 3)
            for (auto* chain : { &stage, &exact, &reference })
            {
                chain->setParameters (0.4f, 0.7f, 0.2f, 0.0f, 0.0f, 0.0f, 1.0f, c.modeSwitch);
                chain->toneStage.detailTarget = 0.1f;
                chain->toneStage.smoothTarget = 0.3f;
            }
        const int len = static_cast<int> (std::min<long> (c.block, n - start));
        float* channels[2] = { left.data() + start, right.data() + start };
        juce::dsp::AudioBlock<float> view (channels, 2, static_cast<size_t> (len));
        stage.toneStage.process (stage, view, build);
        float* exactChannels[2] = { exactLeft.data() + start, exactRight.data() + start };
        juce::dsp::AudioBlock<float> exactView (exactChannels, 2, static_cast<size_t> (len));
        tavrin::test::processToneStageExactly (exact, exactView);
        referenceProcess (reference, refLeft.data() + start, refRight.data() + start, len);
    }

    for (long i = 0; i < n; ++i)
    {
        ASSERT_EQ (exactLeft[static_cast<size_t> (i)], refLeft[static_cast<size_t> (i)]) << "left sample " << i;
        ASSERT_EQ (exactRight[static_cast<size_t> (i)], refRight[static_cast<size_t> (i)]) << "right sample " << i;
    }
    EXPECT_LE (maxDifference (left, refLeft), vectorFormBound);
    EXPECT_LE (maxDifference (right, refRight), vectorFormBound);

    const auto& e = exact.toneStage;
    const auto& b = reference.toneStage;
    EXPECT_EQ (e.activity, b.activity);
    EXPECT_EQ (e.deEssDb, b.deEssDb);
    EXPECT_EQ (e.deHarshDb, b.deHarshDb);
    EXPECT_EQ (e.rideDb, b.rideDb);
    EXPECT_EQ (e.rideHoldCounter, b.rideHoldCounter);
    EXPECT_EQ (e.designCounter, b.designCounter);
    EXPECT_EQ (e.makeup.ratioDb, b.makeup.ratioDb);
    EXPECT_EQ (e.makeup.holdCounter, b.makeup.holdCounter);
    EXPECT_EQ (e.contour[1].airShelf.z1, b.contour[1].airShelf.z1);
    EXPECT_EQ (e.sheen[0].outLowPass.z2, b.sheen[0].outLowPass.z2);

    // The stage's states: counters exactly; gains in dB and the filter states within the same
    // few parts in 1e7 that bound the output.
    const auto& a = stage.toneStage;
    EXPECT_NEAR (a.activity, b.activity, 1e-5);
    EXPECT_NEAR (a.deEssDb, b.deEssDb, 1e-4);
    EXPECT_NEAR (a.deHarshDb, b.deHarshDb, 1e-4);
    EXPECT_NEAR (a.rideDb, b.rideDb, 1e-4);
    EXPECT_EQ (a.rideHoldCounter, b.rideHoldCounter);
    EXPECT_EQ (a.designCounter, b.designCounter);
    EXPECT_NEAR (a.makeup.ratioDb, b.makeup.ratioDb, 1e-4);
    EXPECT_EQ (a.makeup.holdCounter, b.makeup.holdCounter);
    EXPECT_NEAR (a.contour[1].airShelf.z1, b.contour[1].airShelf.z1, vectorFormBound);
    EXPECT_NEAR (a.sheen[0].outLowPass.z2, b.sheen[0].outLowPass.z2, vectorFormBound);
}

INSTANTIATE_TEST_SUITE_P (Blocks, ToneStageEquivalence,
                          ::testing::Combine (::testing::Values (EquivalenceCase { "OneSample", 1, 3 }, EquivalenceCase { "Odd", 37, 0 },
                                                                 EquivalenceCase { "HostBlock", 2048, 2 }, EquivalenceCase { "Long", 5000, 3 }),
                                              ::testing::ValuesIn (everyBuild)),
                          [] (const auto& caseInfo) {
                              return std::string (std::get<0> (caseInfo.param).name) + buildName (std::get<1> (caseInfo.param));
                          });

namespace
{
/** The test voice through a fresh stage in one mode with every control engaged, in 512-sample
    blocks (the chain's 128-sample host block at 4x), left then right: with the given build, or
    with the exact-scalar form where none is given. */
std::vector<float> renderVoice (int mode, std::optional<tavrin::ToneStageBuild> build)
{
    VocalChain chain;
    chain.prepare (48000.0, 512);
    chain.toneStage.detailTarget = chain.toneStage.detailCurrent = 0.6f;
    chain.toneStage.smoothTarget = chain.toneStage.smoothCurrent = 0.8f;
    chain.setParameters (0.9f, 0.3f, 0.8f, 0.0f, 0.0f, 0.0f, 1.0f, mode);
    const long n = static_cast<long> (1.2 * chain.oversampledRate);
    auto left = busySignal (chain.oversampledRate, n, 21, 1.0f);
    auto right = busySignal (chain.oversampledRate, n, 22, 0.7f);
    for (long start = 0; start < n; start += 512)
    {
        const auto len = static_cast<size_t> (std::min<long> (512, n - start));
        float* channels[2] = { left.data() + start, right.data() + start };
        juce::dsp::AudioBlock<float> view (channels, 2, len);
        if (build)
            chain.toneStage.process (chain, view, *build);
        else
            tavrin::test::processToneStageExactly (chain, view);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

/** A difference as a test property, in full scale and in dBFS. */
void recordDifference (const char* name, double difference)
{
    char figure[64];
    std::snprintf (figure, sizeof figure, "%.3g (%.1f dBFS)", difference, 20.0 * std::log10 (std::max (difference, 1e-30)));
    ::testing::Test::RecordProperty (name, figure);
}
} // namespace

class ToneStageFastPath : public ::testing::TestWithParam<std::tuple<int, tavrin::ToneStageBuild>>
{
};

TEST_P (ToneStageFastPath, StaysWithinMinus110DbfsOfTheExactAlgorithm)
{
    const auto [mode, build] = GetParam();
    TAVRIN_SKIP_UNLESS_AVAILABLE (build);
    const double difference = maxDifference (renderVoice (mode, build), renderVoice (mode, std::nullopt));
    recordDifference ("max_difference", difference);
    EXPECT_LE (difference, vectorFormBound);
}

INSTANTIATE_TEST_SUITE_P (Modes, ToneStageFastPath, ::testing::Combine (::testing::Values (0, 1, 2, 3), ::testing::ValuesIn (everyBuild)),
                          [] (const auto& caseInfo) {
                              return "Mode" + std::to_string (std::get<0> (caseInfo.param)) + buildName (std::get<1> (caseInfo.param));
                          });

// Where the processor has both builds, they agree with each other as closely as each with the
// exact algorithm, in every mode: a lane or a pass that only one build gets wrong shows here.
TEST (ToneStageBuilds, BaselineAndAvx2FmaAgreeWithinTheBound)
{
    TAVRIN_SKIP_UNLESS_AVAILABLE (tavrin::ToneStageBuild::avx2Fma);
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE ("mode " + std::to_string (mode));
        const double difference = maxDifference (renderVoice (mode, tavrin::ToneStageBuild::baseline),
                                                 renderVoice (mode, tavrin::ToneStageBuild::avx2Fma));
        recordDifference (("mode" + std::to_string (mode)).c_str(), difference);
        EXPECT_LE (difference, vectorFormBound);
        EXPECT_GT (difference, 0.0) << "the builds round differently; equal output means one build ran twice";
    }
}

namespace
{
constexpr const char* renderFileVariable = "TAVRIN_TONE_RENDER_FILE";

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace

// Two fresh stages in one process give the same bits. Run by the test below in a second process
// with TAVRIN_TONE_RENDER_FILE set, it also writes its rendering there.
TEST (ToneStageRepeatability, RendersTheVoiceBitForBitTwice)
{
    const auto first = renderVoice (1, tavrin::chosenToneStageBuild());
    const auto second = renderVoice (1, tavrin::chosenToneStageBuild());
    ASSERT_EQ (std::memcmp (first.data(), second.data(), first.size() * sizeof (float)), 0);
    if (const char* path = std::getenv (renderFileVariable))
    {
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (first.data()), static_cast<std::streamsize> (first.size() * sizeof (float)));
    }
}

// The vector forms are chosen afresh by each process as it loads: a second process of this
// program, started anew, renders the same bits.
TEST (ToneStageRepeatability, RendersTheVoiceBitForBitInAFreshProcess)
{
    const auto here = renderVoice (1, tavrin::chosenToneStageBuild());
    char path[] = "/tmp/tavrin-tone-render-XXXXXX";
    const int fd = mkstemp (path);
    ASSERT_GE (fd, 0);
    close (fd);

    const std::string variable = std::string (renderFileVariable) + "=" + path;
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.push_back (*e);
    environment.push_back (const_cast<char*> (variable.c_str()));
    environment.push_back (nullptr);
    std::string program = "/proc/self/exe", filter = "--gtest_filter=ToneStageRepeatability.RendersTheVoiceBitForBitTwice";
    char* arguments[] = { program.data(), filter.data(), nullptr };

    pid_t child = 0;
    ASSERT_EQ (posix_spawn (&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    const auto there = readFile (path);
    std::remove (path);
    ASSERT_EQ (there.size(), here.size() * sizeof (float));
    EXPECT_EQ (std::memcmp (there.data(), here.data(), there.size()), 0);
}
