/*
 * Checks the coefficients that the tone filter design writes into a VocalChain's tone stage, by
 * evaluating frequency responses instead of comparing against stored coefficient tables. Most
 * tests prepare a chain, set its parameters and then read toneStage directly; the expectation
 * helpers turn a filter role into points where its response is known exactly. prepare comes before
 * setParameters, and any later write to the stage's weights or dynamic gains needs another
 * designToneFilters call to reach the coefficients. The last test instead runs audio through two
 * chains to show that an extra design changes nothing.
 */
#include "dsp/ToneFilterDesign.h"
#include "dsp/VocalChain.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

using tavrin::Biquad;
using tavrin::VocalChain;

namespace
{
constexpr double kCornerMagnitude = 1.414 / 2.0; // |H| of a high- or low-pass at its corner is Q = d / 2

/** The filter's frequency response at hz, evaluated from its coefficients. */
std::complex<double> response (const Biquad& f, double hz, double rate)
{
    // This is z^-1 on the unit circle: at a quarter of the rate the angle is -pi/2, so zInv is -i.
    const auto zInv = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / rate);
    // The leading denominator coefficient is normalised to 1 and a1 and a2 are added here, which
    // matches a recursion that subtracts them.
    return (f.b0 + f.b1 * zInv + f.b2 * zInv * zInv) / (1.0 + f.a1 * zInv + f.a2 * zInv * zInv);
}

double responseDb (const Biquad& f, double hz, double rate) { return 20.0 * std::log10 (std::abs (response (f, hz, rate))); }

/** A peaking filter is real and at its gain exactly at its design frequency. */
void expectPeakAt (const Biquad& f, double hz, double gainDb, double rate, const char* what)
{
    EXPECT_NEAR (responseDb (f, hz, rate), gainDb, 1e-6) << what;
    // Magnitude is flat around a peak, so a slightly misplaced centre hardly moves the dB value;
    // the phase crosses zero there and reveals the shift.
    EXPECT_NEAR (std::arg (response (f, hz, rate)), 0.0, 1e-9) << what;
}

/** A high- or low-pass with d = 1.414 has |H| = 0.707 (about -3 dB) at its corner. */
void expectCornerAt (const Biquad& f, double hz, double rate, const char* what)
{
    EXPECT_NEAR (std::abs (response (f, hz, rate)), kCornerMagnitude, 1e-9) << what;
}

/** A slope-1 high shelf has half its gain at its design frequency and approaches the full gain high up. */
void expectShelfAt (const Biquad& f, double hz, double gainDb, double rate, const char* what)
{
    EXPECT_NEAR (responseDb (f, hz, rate), gainDb / 2.0, 1e-6) << what;
    // The tolerance is 5 % of the gain, so -6 dB allows 0.3 dB either way; the 1e-9 keeps it above
    // zero for a 0 dB shelf.
    EXPECT_NEAR (responseDb (f, 0.45 * rate, rate), gainDb, 0.05 * std::abs (gainDb) + 1e-9) << what;
}

void expectSameCoefficients (const Biquad& a, const Biquad& b)
{
    // Equality is exact on purpose: a redesign from the same inputs must repeat the same doubles,
    // not merely come close.
    EXPECT_EQ (a.b0, b.b0);
    EXPECT_EQ (a.b1, b.b1);
    EXPECT_EQ (a.b2, b.b2);
    EXPECT_EQ (a.a1, b.a1);
    EXPECT_EQ (a.a2, b.a2);
}

/** All 28 filters in data-model order. */
std::vector<const Biquad*> allFilters (const tavrin::ToneStage& t)
{
    // The pointers refer into t, so the stage must outlive the returned vector. Over two channels
    // the count is 10 contour, 6 dynamic, 8 sheen and 4 harsh filters, 28 together.
    std::vector<const Biquad*> filters;
    for (const auto& c : t.contour)
        for (const auto* f : { &c.highPass, &c.bodyPeak, &c.lowMidDip, &c.presencePeak, &c.airShelf })
            filters.push_back (f);
    for (const auto* pair : { &t.deEssShelf, &t.deEssDetector, &t.deHarshPeak })
        for (const auto& f : *pair)
            filters.push_back (&f);
    for (const auto& s : t.sheen)
        for (const auto* f : { &s.bandHighPass, &s.bandLowPass, &s.outHighPass, &s.outLowPass })
            filters.push_back (f);
    for (const auto& h : t.harsh)
        for (const auto* f : { &h.bandHighPass, &h.bandLowPass })
            filters.push_back (f);
    return filters;
}
} // namespace

TEST (ToneFilterDesign, DefaultBiquadPassesInputUnchanged)
{
    Biquad f;
    for (float x : { 0.25f, -1.0f, 3.0e-7f, 16.0f })
        EXPECT_EQ (f.process (x), x);
}

TEST (ToneFilterDesign, NeutralControlsMakeEveryPeakAndShelfTheIdentity)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        VocalChain chain;
        chain.prepare (48000.0, 512);
        chain.setParameters (0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, mode);
        const auto& t = chain.toneStage;
        ASSERT_EQ (allFilters (t).size(), 28u);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& c = t.contour[static_cast<size_t> (ch)];
            for (const auto* f : { &c.bodyPeak, &c.lowMidDip, &c.presencePeak, &c.airShelf,
                                   &t.deEssShelf[static_cast<size_t> (ch)], &t.deHarshPeak[static_cast<size_t> (ch)] })
            {
                // With b0 at 1 and the other b's equal to the a's, numerator and denominator are
                // the same polynomial, so the response is exactly 1 at any frequency.
                EXPECT_EQ (f->b0, 1.0) << "mode " << mode;
                EXPECT_EQ (f->b1, f->a1) << "mode " << mode;
                EXPECT_EQ (f->b2, f->a2) << "mode " << mode;
            }
        }
    }
}

struct ContourCase
{
    const char* name;
    // Indexed by mode number, summing to 1 in both cases below.
    std::array<float, 4> weights;
    double highPassHz, bodyDb, lowMidDb, presenceHz, presenceDb, airDb, deEssHz;
};

class ContourAtFullPlessa : public ::testing::TestWithParam<ContourCase>
{
};

// "Air Max" settled and halfway from "Smooth Lift" to "Air Max", PLESSA 1, BODY and AIR 0.5.
TEST_P (ContourAtFullPlessa, FiltersSitAtTheModeWeightedFrequenciesAndGains)
{
    const auto& c = GetParam();
    VocalChain chain;
    chain.prepare (48000.0, 512);
    chain.setParameters (1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 3);
    auto& t = chain.toneStage;
    // Overwrites the weights that setParameters left, so a mid-glide mix can be tested without
    // running audio; the design call that follows turns them into coefficients.
    t.modeWeights = c.weights;
    tavrin::designToneFilters (chain);

    // Responses must be evaluated at the rate the filters run at, not at the 48000 passed to
    // prepare.
    const double rate = chain.oversampledRate;
    for (const auto& f : t.contour)
    {
        expectCornerAt (f.highPass, c.highPassHz, rate, "highPass");
        // A low-pass would have the same magnitude at its corner, so a point far above it confirms
        // that this one passes highs.
        EXPECT_NEAR (responseDb (f.highPass, 10000.0, rate), 0.0, 1e-3);
        expectPeakAt (f.bodyPeak, 180.0, c.bodyDb, rate, "bodyPeak");
        expectPeakAt (f.lowMidDip, 380.0, c.lowMidDb, rate, "lowMidDip");
        expectPeakAt (f.presencePeak, c.presenceHz, c.presenceDb, rate, "presencePeak");
        expectShelfAt (f.airShelf, 10000.0, c.airDb, rate, "airShelf");
    }
    for (const auto& f : t.deEssDetector)
        expectCornerAt (f, c.deEssHz, rate, "deEssDetector");

    // The dynamic gains land on their filters at the next design.
    t.deEssDb = -6.0f;
    t.deHarshDb = -5.0f;
    tavrin::designToneFilters (chain);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The shelf shares its frequency with the detector, so both move together with the mode
        // weights.
        expectShelfAt (t.deEssShelf[static_cast<size_t> (ch)], c.deEssHz, -6.0, rate, "deEssShelf");
        expectPeakAt (t.deHarshPeak[static_cast<size_t> (ch)], 3400.0, -5.0, rate, "deHarshPeak");
    }
}

// Under a linear mix, 62.5 Hz at half weight against Air Max's 70 Hz implies 55 Hz for mode 0. The
// names become test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P (
    Modes, ContourAtFullPlessa,
    ::testing::Values (ContourCase { "AirMax", { 0.0f, 0.0f, 0.0f, 1.0f }, 70.0, -0.4, -2.0, 3600.0, 3.4, 3.6, 5600.0 },
                       ContourCase { "HalfwayFromSmoothLift", { 0.5f, 0.0f, 0.0f, 0.5f },
                                     62.5, 0.05, -1.8, 3200.0, 2.9, 2.5, 5200.0 }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ToneFilterDesign, BodyAndAirAddTheirOwnGainOnTopOfTheMode)
{
    VocalChain chain;
    chain.prepare (48000.0, 512);
    // PLESSA 0 removes the mode's contribution, leaving just the BODY and AIR offsets from their
    // neutral 0.5. No audio runs, so the gains must be in place once setParameters returns.
    chain.setParameters (0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1);
    const double rate = chain.oversampledRate;
    expectPeakAt (chain.toneStage.contour[0].bodyPeak, 180.0, 4.0, rate, "BODY 1");
    expectShelfAt (chain.toneStage.contour[0].airShelf, 10000.0, -7.0, rate, "AIR 0");
}

struct FixedBandCase
{
    double baseRate;
    // Expected corner of outLowPass, the one corner here that varies with the base rate.
    double sheenTopHz;
};

class FixedBands : public ::testing::TestWithParam<FixedBandCase>
{
};

TEST_P (FixedBands, SheenAndHarshBandsSitAtTheirCorners)
{
    const auto& c = GetParam();
    VocalChain chain;
    chain.prepare (c.baseRate, 512);
    chain.setParameters (0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 1);
    const double rate = chain.oversampledRate;
    for (const auto& s : chain.toneStage.sheen)
    {
        expectCornerAt (s.bandHighPass, 1400.0, rate, "sheen bandHighPass");
        expectCornerAt (s.bandLowPass, 6000.0, rate, "sheen bandLowPass");
        expectCornerAt (s.outHighPass, 2700.0, rate, "sheen outHighPass");
        expectCornerAt (s.outLowPass, c.sheenTopHz, rate, "sheen outLowPass");
    }
    for (const auto& h : chain.toneStage.harsh)
    {
        expectCornerAt (h.bandHighPass, 2200.0, rate, "harsh bandHighPass");
        expectCornerAt (h.bandLowPass, 6000.0, rate, "harsh bandLowPass");
    }
}

// 3360 is 0.42 times 8000, and 0.42 times 34524 is about 14500.08, so the second case sits just
// past the point where the 14500 Hz limit takes over. At 8000 the 6000 Hz corners lie above half
// the base rate and exist only thanks to oversampling.
INSTANTIATE_TEST_SUITE_P (Rates, FixedBands,
                          ::testing::Values (FixedBandCase { 8000.0, 3360.0 }, FixedBandCase { 34524.0, 14500.0 },
                                             FixedBandCase { 44100.0, 14500.0 }, FixedBandCase { 96000.0, 14500.0 }));

TEST (ToneFilterDesign, RedesignWithUnchangedInputsLeavesStateAndOutputUntouched)
{
    VocalChain plain, redesigned;
    for (auto* chain : { &plain, &redesigned })
    {
        chain->prepare (48000.0, 512);
        chain->setParameters (0.8f, 0.3f, 0.7f, 0.0f, 0.0f, 0.0f, 1.0f, 2);
    }

    constexpr int blockLength = 1000; // not a multiple of the 64-sample design interval
    std::vector<float> a (2 * blockLength), b (2 * blockLength);
    for (int block = 0; block < 6; ++block)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            const float x = 0.3f * std::sin (0.013f * static_cast<float> (block * blockLength + i))
                            + 0.1f * std::sin (0.041f * static_cast<float> (i)); // 400 and 1250 Hz: no de-essing, so the design inputs stay put
            a[static_cast<size_t> (i)] = b[static_cast<size_t> (i)] = x;
            // The inverted right channel makes a mix-up of the two channels' filters or states
            // visible.
            a[static_cast<size_t> (blockLength + i)] = b[static_cast<size_t> (blockLength + i)] = -x;
        }
        float* pa[2] = { a.data(), a.data() + blockLength };
        float* pb[2] = { b.data(), b.data() + blockLength };
        juce::dsp::AudioBlock<float> blockA (pa, 2, blockLength), blockB (pb, 2, blockLength);
        plain.toneStage.process (plain, blockA);

        // This has to be a copy, because the design writes into the stage in place and
        // beforeFilters points into this snapshot.
        const auto before = redesigned.toneStage;
        // 1000 is 15 times 64 plus 40, so the position within the design interval shifts by 40
        // samples per block and this call falls between scheduled designs.
        tavrin::designToneFilters (redesigned);
        const auto afterFilters = allFilters (redesigned.toneStage);
        const auto beforeFilters = allFilters (before);
        for (size_t f = 0; f < afterFilters.size(); ++f)
        {
            expectSameCoefficients (*afterFilters[f], *beforeFilters[f]);
            // z1 and z2 carry the signal history; clearing them in a redesign would put a jump
            // into the output.
            EXPECT_EQ (afterFilters[f]->z1, beforeFilters[f]->z1);
            EXPECT_EQ (afterFilters[f]->z2, beforeFilters[f]->z2);
        }
        redesigned.toneStage.process (redesigned, blockB);

        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << "block " << block << " sample " << i;
    }
}
