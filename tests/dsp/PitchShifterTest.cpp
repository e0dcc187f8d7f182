#include "dsp/PitchShifter.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using tavrin::PitchShifter;
namespace measure = tavrin::test;

constexpr int callSamples = 64;

int blockFor (double rate) { return static_cast<int> (std::lround (0.096 * rate)); }
int intervalFor (double rate) { return static_cast<int> (std::lround (0.008 * rate)); }

/** Runs one mono signal through a two-channel shifter (right channel at -6 dB) in calls of callLength,
    asking factorAt(block start) before every call; returns the left output. */
std::vector<float> run (PitchShifter& shifter, const std::vector<float>& input, const std::function<float (int)>& factorAt,
                        int callLength = callSamples, std::vector<float>* rightOut = nullptr)
{
    std::vector<float> right (input.size()), outLeft (input.size()), outRight (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        right[i] = 0.5f * input[i];
    for (size_t start = 0; start < input.size(); start += static_cast<size_t> (callLength))
    {
        const int n = static_cast<int> (std::min (input.size() - start, static_cast<size_t> (callLength)));
        shifter.setTransposeFactor (factorAt (static_cast<int> (start)), 0.0f);
        const float* in[2] = { input.data() + start, right.data() + start };
        float* out[2] = { outLeft.data() + start, outRight.data() + start };
        shifter.process (in, n, out, n);
    }
    if (rightOut != nullptr)
        *rightOut = outRight;
    return outLeft;
}

std::function<float (int)> constantFactor (float f)
{
    return [f] (int) { return f; };
}

struct StageConfigured
{
    explicit StageConfigured (double rate, uint32_t seed = 71821, bool split = true) : shifter (seed)
    {
        shifter.configure (2, blockFor (rate), intervalFor (rate), split);
        shifter.setFormantFactor (1.0f, true);
    }
    PitchShifter shifter;
};

// ---------------------------------------------------------------------------------------------------------------------

struct DelayCase
{
    double rate;
    bool split;
    bool noise;
};

class ShifterUnityFactor : public ::testing::TestWithParam<DelayCase>
{
};

// At factor 1 the output is the input delayed by exactly inputLatency + outputLatency, on both channels. The bar is
// 80 dB; the transforms round-trip in single precision, which leaves the error far lower than that.
TEST_P (ShifterUnityFactor, OutputIsInputDelayedByTheLatency)
{
    const auto c = GetParam();
    StageConfigured s (c.rate);
    s.shifter.configure (2, blockFor (c.rate), intervalFor (c.rate), c.split);
    const int delay = s.shifter.inputLatency() + s.shifter.outputLatency();
    const int samples = delay + static_cast<int> (c.rate * 0.5);
    const auto input = c.noise ? measure::makeNoise (7, samples) : measure::makeHarmonicTone (c.rate, 220.0, samples);

    std::vector<float> right;
    const auto left = run (s.shifter, input, constantFactor (1.0f), callSamples, &right);
    const int length = samples - delay;
    EXPECT_LT (measure::residualDb (left, input, delay, 0, length), -80.0);
    std::vector<float> halfInput (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        halfInput[i] = 0.5f * input[i];
    EXPECT_LT (measure::residualDb (right, halfInput, delay, 0, length), -80.0);
    // Nothing comes out before the delay has passed but the transforms' rounding noise.
    for (int i = 0; i < delay; ++i)
        ASSERT_LT (std::abs (left[static_cast<size_t> (i)]), 1.0e-6f) << i;
}

INSTANTIATE_TEST_SUITE_P (RatesAndSignals, ShifterUnityFactor,
                          ::testing::Values (DelayCase { 44100.0, true, true }, DelayCase { 44100.0, true, false },
                                             DelayCase { 48000.0, true, true }, DelayCase { 48000.0, true, false },
                                             DelayCase { 48000.0, false, true }, DelayCase { 44100.0, false, false },
                                             DelayCase { 96000.0, true, false }, DelayCase { 22050.0, true, true }));

// The latency splits at the centre of the analysed frame: half a window behind the newest input, and the total is a
// window plus the part of an interval over which a split frame's work is spread.
TEST (ShifterLatency, InputLatencyIsHalfAWindowAndSplittingAddsLessThanAnInterval)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int block = blockFor (rate), hop = intervalFor (rate);
        PitchShifter whole (1), split (1);
        whole.configure (2, block, hop, false);
        split.configure (2, block, hop, true);
        EXPECT_EQ (whole.inputLatency(), block / 2 - 1) << rate;
        EXPECT_EQ (split.inputLatency(), block / 2 - 1) << rate;
        EXPECT_EQ (whole.inputLatency() + whole.outputLatency(), block - 1) << rate;
        const int extra = split.inputLatency() + split.outputLatency() - (block - 1);
        EXPECT_GT (extra, 0) << rate;
        EXPECT_LT (extra, hop) << rate;
    }
}

// ---------------------------------------------------------------------------------------------------------------------

struct ShiftCase
{
    double f0;
    int semitones;
};

class ShifterTransposition : public ::testing::TestWithParam<ShiftCase>
{
};

// A steady harmonic tone lands within 2 cents of the requested interval, measured on a second of output with a
// windowed-transform peak search that resolves a thousandth of a cent.
TEST_P (ShifterTransposition, HarmonicToneLandsWithinTwoCents)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    StageConfigured s (rate);
    s.shifter.setFormantBase (static_cast<float> (c.f0 / rate));
    const int delay = s.shifter.inputLatency() + s.shifter.outputLatency();
    const int measureLength = static_cast<int> (rate);
    const int samples = 2 * delay + measureLength;
    const auto input = measure::makeHarmonicTone (rate, c.f0, samples);
    const auto factor = static_cast<float> (std::pow (2.0, c.semitones / 12.0));
    const auto output = run (s.shifter, input, constantFactor (factor));

    const double expected = c.f0 * factor;
    const double measured = measure::peakFrequency (output, 2 * delay, measureLength, rate, expected * 0.97, expected * 1.03);
    EXPECT_NEAR (measure::centsBetween (measured, expected), 0.0, 2.0) << c.f0 << " Hz, " << c.semitones << " st";
}

// A transposed sine keeps its level: each partial's spectral lobe moves as a whole instead of being stretched or
// squeezed (resampling the spectrum cost up to 5 dB an octave down). Within 1.5 dB: what is left comes from the
// interpolated placement of the lobe between bins.
TEST_P (ShifterTransposition, SineKeepsItsLevel)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    PitchShifter shifter (3);
    shifter.configure (2, blockFor (rate), intervalFor (rate), true);
    const int delay = shifter.inputLatency() + shifter.outputLatency();
    const int samples = 2 * delay + static_cast<int> (0.5 * rate);
    std::vector<float> input (static_cast<size_t> (samples));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float> (0.25 * std::sin (2.0 * M_PI * c.f0 * static_cast<double> (i) / rate));
    const auto output = run (shifter, input, constantFactor (static_cast<float> (std::pow (2.0, c.semitones / 12.0))));

    double energy = 0.0;
    for (size_t i = static_cast<size_t> (2 * delay); i < output.size(); ++i)
        energy += static_cast<double> (output[i]) * output[i];
    const double rms = std::sqrt (energy / static_cast<double> (samples - 2 * delay));
    EXPECT_NEAR (20.0 * std::log10 (rms / (0.25 / std::sqrt (2.0))), 0.0, 1.5) << c.f0 << " Hz, " << c.semitones << " st";
}

INSTANTIATE_TEST_SUITE_P (Intervals, ShifterTransposition,
                          ::testing::Values (ShiftCase { 220.0, -12 }, ShiftCase { 220.0, -7 }, ShiftCase { 220.0, -3 },
                                             ShiftCase { 220.0, -1 }, ShiftCase { 220.0, 1 }, ShiftCase { 220.0, 3 },
                                             ShiftCase { 220.0, 7 }, ShiftCase { 220.0, 12 }, ShiftCase { 110.0, -12 },
                                             ShiftCase { 110.0, 7 }, ShiftCase { 110.0, 12 }, ShiftCase { 440.0, -12 },
                                             ShiftCase { 440.0, -3 }, ShiftCase { 440.0, 12 }));

// ---------------------------------------------------------------------------------------------------------------------

/** A vowel-like envelope (an open /a/): three formants of Gaussian shape, falling in level, over a floor 24 dB down,
    so that near each peak the dB scale is close to a parabola. */
constexpr double formants[3] = { 700.0, 1220.0, 2600.0 };
constexpr double formantLevels[3] = { 1.0, 0.6, 0.3 };
constexpr double formantWidth = 130.0;
constexpr double formantFloor = 0.06;

double vowelEnvelope (double hz)
{
    double level = formantFloor;
    for (int i = 0; i < 3; ++i)
        level += formantLevels[i] * std::exp (-0.5 * (hz - formants[i]) * (hz - formants[i]) / (formantWidth * formantWidth));
    return level;
}

// With compensation the formant peaks of a vowel-like tone stay within 3 % while its pitch moves up 4 semitones;
// without it they move with the pitch.
TEST (ShifterFormants, CompensationKeepsFormantsInPlace)
{
    constexpr double rate = 48000.0, f0 = 110.0;
    const auto factor = static_cast<float> (std::pow (2.0, 4.0 / 12.0));
    const int measureLength = static_cast<int> (rate);

    for (bool compensate : { true, false })
    {
        PitchShifter shifter (5);
        shifter.configure (2, blockFor (rate), intervalFor (rate), true);
        shifter.setFormantFactor (1.0f, compensate);
        shifter.setFormantBase (static_cast<float> (f0 / rate));
        const int delay = shifter.inputLatency() + shifter.outputLatency();
        const int samples = 2 * delay + measureLength;
        const auto input = measure::makeShapedHarmonicTone (rate, f0, samples, vowelEnvelope);
        const auto output = run (shifter, input, constantFactor (factor));

        for (double f : formants)
        {
            const double in = measure::formantPeak (input, 0, measureLength, rate, f0, f - 250.0, f + 250.0);
            ASSERT_NEAR (in / f, 1.0, 0.005) << "the measure itself, " << f;
            const double expected = compensate ? f : f * factor;
            const double out = measure::formantPeak (output, 2 * delay, measureLength, rate, f0 * factor, expected - 250.0,
                                                     expected + 250.0);
            EXPECT_NEAR (out / expected, 1.0, 0.03) << (compensate ? "compensated " : "uncompensated ") << f << " Hz";
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------

// A factor changed before every 64-sample call (5.5 Hz vibrato of +-1 semitone) gives no clicks. The tone's
// harmonics stay below 3 kHz, so everything the output has above 12 kHz is artefact; a click is broadband and shows
// there as a peak. The bar, -90 dB from the signal's RMS, sits about 20 dB below what a step of 0.1 % of the level
// gives (-71 dB); the shifter's output measures about -129 dB, the input itself -134 dB.
TEST (ShifterVibrato, FactorChangedEveryCallGivesNoClicks)
{
    constexpr double rate = 48000.0, f0 = 220.0, vibratoHz = 5.5, cutoffHz = 12000.0;
    StageConfigured s (rate);
    s.shifter.setFormantBase (static_cast<float> (f0 / rate));
    const int delay = s.shifter.inputLatency() + s.shifter.outputLatency();
    const int samples = 2 * delay + static_cast<int> (rate);
    const auto input = measure::makeHarmonicTone (rate, f0, samples);
    const auto output = run (s.shifter, input, [&] (int start) {
        return static_cast<float> (std::pow (2.0, std::sin (2.0 * M_PI * vibratoHz * start / rate) / 12.0));
    });
    const int start = 2 * delay, length = samples - start;
    EXPECT_LT (measure::clickLevelDb (output, start, length, rate, cutoffHz), -90.0);

    // The measure does see a small click: a step of 0.1 % of the level in the steady input.
    auto clicked = input;
    for (size_t i = static_cast<size_t> (start + length / 2); i < clicked.size(); ++i)
        clicked[i] += 0.00025f;
    EXPECT_LT (measure::clickLevelDb (input, start, length, rate, cutoffHz), -100.0);
    EXPECT_GT (measure::clickLevelDb (clicked, start, length, rate, cutoffHz), -75.0);
}

// Back at factor 1 after a transposition, the level holds (the synthesis phases are pulled back onto the input's
// gradually; a jump would cancel overlapping frames into a dip of several dB), and once they are back the output is
// the delayed input again. Windows of 20 ms against the input's RMS, within 1.5 dB.
TEST (ShifterVibrato, ReturnToUnityKeepsTheLevelThenTurnsExact)
{
    constexpr double rate = 48000.0;
    StageConfigured s (rate);
    const int delay = s.shifter.inputLatency() + s.shifter.outputLatency();
    const int switchAt = static_cast<int> (0.5 * rate) / callSamples * callSamples;
    const int samples = static_cast<int> (2.0 * rate) / callSamples * callSamples;
    const auto input = measure::makeHarmonicTone (rate, 220.0, samples);
    const auto output = run (s.shifter, input, [&] (int start) { return start < switchAt ? 1.01f : 1.0f; });

    double energy = 0.0;
    for (float v : input)
        energy += static_cast<double> (v) * v;
    const double inputRms = std::sqrt (energy / samples);
    const int window = static_cast<int> (0.02 * rate);
    for (int start = switchAt + delay - 10 * window; start < switchAt + delay + 25 * window; start += window)
    {
        double e = 0.0;
        for (int i = start; i < start + window; ++i)
            e += static_cast<double> (output[static_cast<size_t> (i)]) * output[static_cast<size_t> (i)];
        EXPECT_NEAR (20.0 * std::log10 (std::sqrt (e / window) / inputRms), 0.0, 1.5) << "window at " << start - switchAt - delay;
    }
    const int tail = static_cast<int> (0.2 * rate);
    EXPECT_LT (measure::residualDb (output, input, delay, samples - delay - tail, tail), -80.0);
}

// ---------------------------------------------------------------------------------------------------------------------

std::function<float (int)> sweepingFactor()
{
    return [] (int start) { return static_cast<float> (std::pow (2.0, 3.0 * std::sin (start * 1.0e-4) / 12.0)); };
}

// The same seed and signal give bit-identical output; another seed gives other output (its random initial phases).
TEST (ShifterRepeatability, SameSeedRepeatsBitForBitAndOtherSeedDiffers)
{
    constexpr double rate = 48000.0;
    const auto input = measure::makeHarmonicTone (rate, 180.0, 24000);
    StageConfigured a (rate, 71821), b (rate, 71821), c (rate, 11839);
    const auto outA = run (a.shifter, input, sweepingFactor());
    const auto outB = run (b.shifter, input, sweepingFactor());
    const auto outC = run (c.shifter, input, sweepingFactor());
    EXPECT_EQ (outA, outB);
    EXPECT_NE (outA, outC);

    // A reset starts the same sequence again.
    a.shifter.reset();
    EXPECT_EQ (run (a.shifter, input, sweepingFactor()), outA);
}

// A mono voice on both channels comes out identical on both: the channels share their initial phases and peaks.
TEST (ShifterRepeatability, SameSignalOnBothChannelsStaysIdentical)
{
    constexpr double rate = 48000.0;
    const auto input = measure::makeHarmonicTone (rate, 190.0, 16000);
    StageConfigured s (rate);
    std::vector<float> outLeft (input.size()), outRight (input.size());
    for (size_t start = 0; start < input.size(); start += callSamples)
    {
        s.shifter.setTransposeFactor (1.3f, 0.0f);
        const float* in[2] = { input.data() + start, input.data() + start };
        float* out[2] = { outLeft.data() + start, outRight.data() + start };
        s.shifter.process (in, callSamples, out, callSamples);
    }
    EXPECT_EQ (outLeft, outRight);
}

// Every frame is scheduled by sample position, so the call length does not change a single output sample.
TEST (ShifterRepeatability, CallLengthDoesNotChangeTheOutput)
{
    constexpr double rate = 44100.0;
    const auto input = measure::makeNoise (3, 20000);
    auto fixedFactor = constantFactor (1.12f);
    StageConfigured reference (rate);
    const auto expected = run (reference.shifter, input, fixedFactor);
    for (int callLength : { 1, 63, 1000 })
    {
        StageConfigured s (rate);
        EXPECT_EQ (run (s.shifter, input, fixedFactor, callLength), expected) << callLength;
    }
}

// ---------------------------------------------------------------------------------------------------------------------

/** Two different channels (a harmonic tone, and noise under a quieter copy of it) and per-call factors for two
    voices, with stretches at exactly 1 so that exact and transposing frames meet in every combination. */
struct TwoVoiceInput
{
    static constexpr int samples = 96000;
    std::vector<float> left = measure::makeHarmonicTone (48000.0, 210.0, samples);
    std::vector<float> right = [this] {
        auto noise = measure::makeNoise (7, samples, 0.05);
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] += 0.5f * left[i];
        return noise;
    }();
    static float leadFactor (int start) { return (start / 16000) % 3 == 1 ? 1.0f : static_cast<float> (std::pow (2.0, (0.4 + 0.3 * std::sin (start * 7.0e-4)) / 12.0)); }
    static float harmonyFactor (int start) { return (start / 24000) % 2 == 1 ? 1.0f : 1.26f; }
};

/** Runs a lead and a harmony shifter on the same two channels, 64 samples per call, as the pitch stage does; the
    lead rests (weight 0) where leadRests says so. Returns lead left, lead right, harmony left, harmony right. */
std::vector<std::vector<float>> runVoices (PitchShifter& lead, PitchShifter& harmony, const TwoVoiceInput& input,
                                           const std::function<bool (int)>& leadRests)
{
    std::vector<std::vector<float>> out (4, std::vector<float> (TwoVoiceInput::samples));
    for (int start = 0; start < TwoVoiceInput::samples; start += callSamples)
    {
        const auto at = static_cast<size_t> (start);
        const float* in[2] = { input.left.data() + at, input.right.data() + at };
        float* leadOut[2] = { out[0].data() + at, out[1].data() + at };
        float* harmonyOut[2] = { out[2].data() + at, out[3].data() + at };
        lead.setOutputWeight (leadRests (start) ? 0.0f : 1.0f);
        lead.setTransposeFactor (TwoVoiceInput::leadFactor (start), 0.0f);
        lead.process (in, callSamples, leadOut, callSamples);
        harmony.setTransposeFactor (TwoVoiceInput::harmonyFactor (start), 0.0f);
        harmony.setFormantBase (210.0f / 48000.0f);
        harmony.process (in, callSamples, harmonyOut, callSamples);
    }
    return out;
}

// A shifter reading another's analysis gives exactly the output it gives with its own, and so does the one it
// reads from, with either voice exact or transposing and with the lead resting (the harmony then asks for the
// analysis alone). The lead is compared until it comes back: alone, its analysis rested with it, so its first frame
// back sees older phase history than when the harmony kept the analysis going.
TEST (ShifterSharedAnalysis, VoicesSharingOneAnalysisMatchVoicesWithTheirOwn)
{
    constexpr int restFrom = 60000, restTo = 80000;
    const TwoVoiceInput input;
    auto rests = [] (int start) { return start >= restFrom && start < restTo; };
    StageConfigured ownLead (48000.0, 71821), ownHarmony (48000.0, 11839);
    StageConfigured lead (48000.0, 71821), harmony (48000.0, 11839);
    harmony.shifter.shareAnalysisOf (lead.shifter);
    const auto expected = runVoices (ownLead.shifter, ownHarmony.shifter, input, rests);
    const auto shared = runVoices (lead.shifter, harmony.shifter, input, rests);
    const char* names[] = { "lead left", "lead right", "harmony left", "harmony right" };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto compared = static_cast<std::ptrdiff_t> (i < 2 ? restTo : TwoVoiceInput::samples);
        EXPECT_TRUE (std::equal (shared[i].begin(), shared[i].begin() + compared, expected[i].begin())) << names[i];
    }
}

// Where both channels carry the same signal, channel 0 is computed and copied; the result is bit for bit what
// computing both gives, also after the channels start to differ and after they meet again (when the synthesis
// phases still differ for a while), with and without the split schedule.
TEST (ShifterIdenticalChannels, ComputingOneChannelMatchesComputingBoth)
{
    struct Case { const char* name; bool split; int sameFrom, sameTo; };
    const Case cases[] = {
        { "identical, then different", true, 0, 40000 },
        { "different, identical, different", true, 20000, 60000 },
        { "different, then identical", true, 30000, TwoVoiceInput::samples },
        { "identical, then different, whole frames", false, 0, 40000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TwoVoiceInput input;
        for (int i = c.sameFrom; i < c.sameTo; ++i)
            input.right[static_cast<size_t> (i)] = input.left[static_cast<size_t> (i)];
        auto never = [] (int) { return false; };
        StageConfigured lead (48000.0, 71821, c.split), harmony (48000.0, 11839, c.split);
        StageConfigured fullLead (48000.0, 71821, c.split), fullHarmony (48000.0, 11839, c.split);
        harmony.shifter.shareAnalysisOf (lead.shifter);
        fullHarmony.shifter.shareAnalysisOf (fullLead.shifter);
        fullLead.shifter.spectralAnalysis().setIdenticalChannelsShared (false);
        const auto expected = runVoices (fullLead.shifter, fullHarmony.shifter, input, never);
        const auto once = runVoices (lead.shifter, harmony.shifter, input, never);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (once[i], expected[i]) << "output " << i;
    }
}

// A shifter whose weight has been zero for a window goes silent; when the weight returns it comes back at its level
// within one window and the latency. The cross-fading form gives the delayed input exactly while it rests, and
// moves from it to the transposed output without a click.
TEST (ShifterOutputWeight, RestingVoiceGoesQuietAndComesBackAtItsLevel)
{
    constexpr double rate = 48000.0;
    constexpr int samples = 72000, restFrom = 16000, restTo = 40000;
    const auto input = measure::makeHarmonicTone (rate, 200.0, samples);
    for (bool passesInput : { false, true })
    {
        SCOPED_TRACE (passesInput ? "passes its input while resting" : "silent while resting");
        StageConfigured always (rate), resting (rate);
        resting.shifter.setPassesInputWhileIdle (passesInput);
        const int latency = resting.shifter.inputLatency() + resting.shifter.outputLatency();
        const int block = blockFor (rate);
        auto factor = constantFactor (1.19f);
        std::vector<float> reference, out (input.size());
        reference = run (always.shifter, input, factor);
        std::vector<float> right (input.size()), outRight (input.size());
        for (int start = 0; start < samples; start += callSamples)
        {
            const auto at = static_cast<size_t> (start);
            resting.shifter.setOutputWeight (start >= restFrom && start < restTo ? 0.0f : 1.0f);
            resting.shifter.setTransposeFactor (1.19f, 0.0f);
            const float* in[2] = { input.data() + at, input.data() + at };
            float* o[2] = { out.data() + at, outRight.data() + at };
            resting.shifter.process (in, callSamples, o, callSamples);
        }

        // Resting: from a frame after a whole window of zero weight until the weight returns.
        for (int i = restFrom + block + 2 * intervalFor (rate); i < restTo; ++i)
        {
            const float expected = passesInput ? input[static_cast<size_t> (i - latency)] : 0.0f;
            ASSERT_EQ (out[static_cast<size_t> (i)], expected) << "at " << i;
        }
        EXPECT_LT (measure::clickLevelDb (out, restTo - 2000, block + latency + 4000, rate, 12000.0), -70.0);

        // Back: the same level as a shifter that never rested (its phases differ, so the samples do).
        const int back = restTo + block + latency;
        double energy = 0.0, referenceEnergy = 0.0;
        for (int i = back; i < samples; ++i)
        {
            energy += static_cast<double> (out[static_cast<size_t> (i)]) * out[static_cast<size_t> (i)];
            referenceEnergy += static_cast<double> (reference[static_cast<size_t> (i)]) * reference[static_cast<size_t> (i)];
        }
        EXPECT_NEAR (10.0 * std::log10 (energy / referenceEnergy), 0.0, 0.2);
    }
}

// ---------------------------------------------------------------------------------------------------------------------

// Non-finite or huge input and out-of-range controls give finite output; configure may be called again.
TEST (ShifterRobustness, BadInputAndControlsGiveFiniteOutput)
{
    constexpr double rate = 48000.0;
    StageConfigured s (rate);
    s.shifter.configure (2, 1000, 100, true); // reconfigures with other sizes
    s.shifter.configure (2, blockFor (rate), intervalFor (rate), true);
    auto input = measure::makeHarmonicTone (rate, 200.0, 30000);
    for (size_t i = 5000; i < input.size(); i += 997)
        input[i] = (i / 997) % 3 == 0 ? NAN : ((i / 997) % 3 == 1 ? INFINITY : 1.0e30f);
    s.shifter.setFormantBase (NAN);
    const float factors[] = { NAN, -1.0f, 0.0f, 1.0e9f, INFINITY, 1.5f, 0.5f };
    const auto output = run (s.shifter, input, [&] (int start) { return factors[(start / 4096) % 7]; });
    for (float v : output)
        ASSERT_TRUE (std::isfinite (v));
}

} // namespace
