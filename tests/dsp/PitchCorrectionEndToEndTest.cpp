#include "dsp/VocalChain.h"

#include "tests/support/NoteMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tavrin::VocalChain;
using tavrin::test::centsBetween;
using tavrin::test::noteToHz;

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

/** A voice-like tone: ten partials falling as 1/h through a soft vowel-like tilt, with breath noise. */
std::vector<float> voiceLikeTone (double hz, int samples)
{
    auto x = tavrin::test::makeHarmonicTone (rate, hz, samples, 10, 0.18);
    const auto breath = tavrin::test::makeNoise (77, samples, 0.004);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += breath[i];
    return x;
}

/** Prepares a chain and hands it the controls the way the processor does: direct stores first,
    with their snap copies, then setParameters. */
void prepareChain (VocalChain& chain, float melody)
{
    chain.prepare (rate, hostBlock);
    chain.bypass = false;
    chain.pitchStage.key = 0;   // C
    chain.pitchStage.scale = 1; // Major
    chain.pitchStage.humanizeTarget = 0.0f;
    if (chain.pitchStage.snapPending)
        chain.pitchStage.humanizeCurrent = chain.pitchStage.humanizeTarget;
    chain.setParameters (0.0f, 0.5f, 0.5f, melody, 1.0f, 0.0f, 1.0f, 1);
}

std::vector<float> runChain (VocalChain& chain, const std::vector<float>& x)
{
    std::vector<float> left = x, right = x;
    for (size_t start = 0; start < x.size(); start += hostBlock)
    {
        const int n = static_cast<int> (std::min<size_t> (hostBlock, x.size() - start));
        float* channels[2] = { left.data() + start, right.data() + start };
        juce::AudioBuffer<float> view (channels, 2, n);
        chain.process (view);
    }
    return left;
}
} // namespace

// Sung 30 to 40 cents off the notes of C major, MELODY 1, TUNE 1 (3 ms), HUMANIZE 0: once the
// retune time and the latency have passed, the output sits on the notes. 5 cents: the detector
// reads these steady tones within about 1 cent and the shifter transposes within 2.
TEST (PitchCorrectionEndToEnd, OffKeyToneComesOutOnTheNotes)
{
    struct Case { double note; double centsOff; };
    const Case cases[] = { { 60, 35 }, { 62, -33 }, { 64, -30 }, { 67, 40 }, { 69, -38 }, { 71, 31 } };
    for (const auto& c : cases)
    {
        VocalChain chain;
        prepareChain (chain, 1.0f);
        const double sung = noteToHz (c.note + c.centsOff / 100.0);
        const int n = chain.totalLatency + static_cast<int> (0.7 * rate);
        const auto out = runChain (chain, voiceLikeTone (sung, n));
        const int length = static_cast<int> (0.4 * rate);
        const double measured = tavrin::test::peakFrequency (out, n - length, length, rate, sung * 0.96, sung * 1.04);
        EXPECT_NEAR (centsBetween (measured, noteToHz (c.note)), 0.0, 5.0)
            << "note " << c.note << " sung " << c.centsOff << " cents off";
    }
}

// With MELODY 0 the tone passes at its own pitch, aligned with the input delayed by the chain's
// latency: the pitch within 0.5 cent, and the waveform close to the delayed input. Not bit-exact:
// the oversampler's filters and above all the tone stage's input high-pass (65 Hz in this mode)
// shift the phase of the lower partials, which leaves a residual of about -13 dB.
TEST (PitchCorrectionEndToEnd, MelodyZeroLeavesTheToneUnchanged)
{
    VocalChain chain;
    prepareChain (chain, 0.0f);
    const double sung = noteToHz (64.35);
    const int n = chain.totalLatency + static_cast<int> (0.7 * rate);
    const auto x = voiceLikeTone (sung, n);
    const auto out = runChain (chain, x);
    const int length = static_cast<int> (0.4 * rate);
    const double measured = tavrin::test::peakFrequency (out, n - length, length, rate, sung * 0.96, sung * 1.04);
    EXPECT_NEAR (centsBetween (measured, sung), 0.0, 0.5);

    const int start = n - length - chain.totalLatency;
    EXPECT_LT (tavrin::test::residualDb (out, x, chain.totalLatency, start, length), -10.0)
        << "the output is the input delayed by totalLatency " << chain.totalLatency;
    // Off by a quarter period it would not match: the alignment is what is being checked.
    const int quarter = static_cast<int> (rate / sung / 4.0);
    EXPECT_GT (tavrin::test::residualDb (out, x, chain.totalLatency + quarter, start, length), -6.0);
}
