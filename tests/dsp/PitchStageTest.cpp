#include "dsp/PitchStage.h"

#include "dsp/Sanitize.h"
#include "dsp/ScaleQuantiser.h"
#include "tests/support/NoteMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using tavrin::PitchEstimate;
using tavrin::PitchStage;
using tavrin::test::centsBetween;
using tavrin::test::noteToHz;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Channels = std::vector<std::vector<float>>;

struct Controls
{
    float melody = 1.0f, tune = 1.0f, harmony = 0.0f, humanize = 0.0f;
    int mode = 0, key = 0, scale = 0;
};

/** Prepares the stage and hands it steady controls, as the chain's snapping hand-over does. */
void prepare (PitchStage& stage, double rate, const Controls& c)
{
    stage.prepare (rate);
    stage.key = c.key;
    stage.scale = c.scale;
    stage.harmonyMode = c.mode;
    stage.melodyTarget = stage.melodyCurrent = c.melody;
    stage.tuneTarget = stage.tuneCurrent = c.tune;
    stage.harmonyTarget = stage.harmonyCurrent = c.harmony;
    stage.humanizeTarget = stage.humanizeCurrent = c.humanize;
    stage.snapPending = false;
}

/** Runs the channels through the stage in calls of callLength samples. */
Channels run (PitchStage& stage, Channels channels, int callLength)
{
    const int total = static_cast<int> (channels[0].size());
    for (int start = 0; start < total; start += callLength)
    {
        const int n = std::min (callLength, total - start);
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data() + start);
        juce::AudioBuffer<float> view (pointers.data(), static_cast<int> (pointers.size()), n);
        stage.process (view);
    }
    return channels;
}

std::vector<float> sine (double rate, int samples, double hz, float amplitude)
{
    std::vector<float> x (static_cast<size_t> (samples));
    for (int i = 0; i < samples; ++i)
        x[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return x;
}

/** A voice-like harmonic tone with a 5.5 Hz vibrato of the given depth in semitones. */
std::vector<float> vibratoTone (double rate, int samples, double hz, double depth, float amplitude)
{
    std::vector<float> x (static_cast<size_t> (samples));
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double f = hz * std::pow (2.0, depth / 12.0 * std::sin (juce::MathConstants<double>::twoPi * 5.5 * i / rate));
        phase += juce::MathConstants<double>::twoPi * f / rate;
        double s = 0.0;
        for (int h = 1; h <= 10; ++h)
            s += std::sin (phase * h) / h;
        x[static_cast<size_t> (i)] = amplitude * static_cast<float> (s);
    }
    return x;
}

void sprinkleHostileSamples (std::vector<float>& x)
{
    for (size_t i = 5; i < x.size(); i += 997)
        x[i] = (i % 3 == 0) ? kNaN : (i % 3 == 1 ? kInf : -1.0e6f);
}

/** An estimate as the detector would report it for a fractional MIDI note. */
PitchEstimate voicedAt (double note) { return { static_cast<float> (noteToHz (note)), 1.0f }; }

void expectDelayedCopy (const std::vector<float>& out, const std::vector<float>& in, int delay, const char* what)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = i < static_cast<size_t> (delay) ? 0.0f : tavrin::sanitizeSample (in[i - static_cast<size_t> (delay)]);
        ASSERT_EQ (out[i], expected) << what << " at sample " << i;
    }
}
} // namespace

TEST (PitchStagePrepare, LatencyLagsAndCoefficients)
{
    struct Case { double rate; double expectedRate; int detectorDelay; };
    const Case cases[] = { { 44100, 44100, 1074 }, { 48000, 48000, 1170 }, { 96000, 96000, 2340 }, { 0, 44100, 1074 } };
    for (const auto& c : cases)
    {
        PitchStage stage;
        stage.prepare (c.rate);
        const double fs = c.expectedRate;
        EXPECT_EQ (stage.sampleRate, fs);
        const int input = stage.correctionShifter.inputLatency();
        EXPECT_EQ (stage.pitchLatency, input + stage.correctionShifter.outputLatency() + 64) << c.rate;
        EXPECT_EQ (stage.controlLag, std::max (0, input - c.detectorDelay)) << c.rate;
        EXPECT_EQ (stage.gateLag, std::max (0, stage.pitchLatency - c.detectorDelay)) << c.rate;
        EXPECT_EQ (stage.pitchHistory.size(), static_cast<size_t> (stage.pitchLatency + 2048));
        for (const auto& d : stage.dryDelays)
            EXPECT_EQ (d.samples.size(), static_cast<size_t> (stage.pitchLatency));
        EXPECT_EQ (stage.blockGlide, static_cast<float> (1.0 - std::exp (-64.0 / (0.02 * fs))));
        EXPECT_EQ (stage.gateAttack, static_cast<float> (1.0 - std::exp (-1.0 / (0.003 * fs))));
        EXPECT_EQ (stage.gateRelease, static_cast<float> (1.0 - std::exp (-1.0 / (0.005 * fs))));
        EXPECT_NEAR (stage.channelEnergyCoefficient, 1.0 - std::pow (0.998, 48000.0 / fs), 1e-9);
        EXPECT_EQ (stage.detector.sampleRate, fs);
        EXPECT_TRUE (stage.snapPending);
    }
    PitchStage at48k;
    at48k.prepare (48000.0);
    EXPECT_NEAR (at48k.channelEnergyCoefficient, 0.002f, 1e-9f);
}

TEST (PitchStageProcess, UnpreparedStageAndEmptyBuffersAreUntouched)
{
    PitchStage unprepared;
    auto signal = sine (48000.0, 300, 220.0, 0.5f);
    sprinkleHostileSamples (signal);
    auto out = run (unprepared, { signal, signal }, 300);
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ (std::memcmp (&out[0][i], &signal[i], sizeof (float)), 0);

    PitchStage stage;
    stage.prepare (48000.0);
    float* none[1] = { nullptr };
    juce::AudioBuffer<float> noChannels (none, 0, 0);
    stage.process (noChannels);
    EXPECT_EQ (stage.blockPosition, 0);
    EXPECT_EQ (stage.historyPosition, 0);
}

// A stage that never hears a voiced estimate keeps its gate shut: the output is exactly the
// sanitised input delayed by pitchLatency from the very first sample, also with HARMONY up.
TEST (PitchStageProcess, UnvoicedInputIsDelayedDry)
{
    struct Case { const char* name; double rate; bool mono; double hz; float amplitude; };
    const Case cases[] = {
        { "silence 48k", 48000, false, 220.0, 0.0f },
        { "40 Hz 48k", 48000, false, 40.0, 0.5f },
        { "40 Hz 44.1k mono", 44100, true, 40.0, 0.5f },
        { "40 Hz 96k", 96000, false, 40.0, 0.5f },
    };
    for (const auto& c : cases)
    {
        PitchStage stage;
        prepare (stage, c.rate, { 1.0f, 1.0f, 1.0f, 1.0f });
        const int n = stage.pitchLatency + static_cast<int> (0.2 * c.rate);
        auto left = sine (c.rate, n, c.hz, c.amplitude);
        auto right = sine (c.rate, n, c.hz * 1.01, c.amplitude * 0.8f);
        sprinkleHostileSamples (left);
        const auto out = run (stage, c.mono ? Channels { left } : Channels { left, right }, 512);
        expectDelayedCopy (out[0], left, stage.pitchLatency, c.name);
        if (! c.mono)
            expectDelayedCopy (out[1], right, stage.pitchLatency, c.name);
        EXPECT_EQ (stage.voicedGate, 0.0f) << c.name;
        EXPECT_EQ (stage.targetNote, -1) << c.name;
    }
}

// MELODY at 0 skips the corrected path even with the gate open; with HARMONY 0 the voiced
// output is then exactly the delayed input.
TEST (PitchStageProcess, MelodyZeroGivesExactDryForVoicedInput)
{
    PitchStage stage;
    prepare (stage, 48000.0, { 0.0f, 1.0f, 0.0f, 0.0f });
    const int n = stage.pitchLatency + 24000;
    const auto left = vibratoTone (48000.0, n, 220.0, 0.5, 0.2f);
    const auto right = vibratoTone (48000.0, n, 221.0, 0.5, 0.18f);
    const auto out = run (stage, { left, right }, 256);
    EXPECT_GT (stage.voicedGate, 0.99f) << "the tone must open the gate for this to show anything";
    expectDelayedCopy (out[0], left, stage.pitchLatency, "left");
    expectDelayedCopy (out[1], right, stage.pitchLatency, "right");
}

TEST (PitchStageProcess, LouderRightChannelIsAnalysed)
{
    struct Case { float leftAmplitude, rightAmplitude; double expectedHz; };
    // The right channel is analysed only when its power exceeds 1.5 times the left's.
    const Case cases[] = { { 0.5f, 0.0f, 330.0 }, { 0.0f, 0.5f, 220.0 }, { 0.5f, 0.55f, 330.0 }, { 0.5f, 0.7f, 220.0 } };
    for (const auto& c : cases)
    {
        PitchStage stage;
        prepare (stage, 48000.0, {});
        run (stage, { sine (48000.0, 9600, 330.0, c.leftAmplitude), sine (48000.0, 9600, 220.0, c.rightAmplitude) }, 64);
        EXPECT_NEAR (stage.detector.frequencyHz, c.expectedHz, 1.0) << c.leftAmplitude << " / " << c.rightAmplitude;
    }
}

// A one-channel buffer is read as left and right alike: its output is the stereo left output
// for identical channels.
TEST (PitchStageProcess, MonoBufferMatchesIdenticalStereoLeft)
{
    const Controls controls { 0.8f, 0.6f, 0.7f, 0.3f, 1, 0, 1 };
    const auto x = vibratoTone (48000.0, 20000, 250.0, 0.4, 0.3f);
    PitchStage mono, stereo;
    prepare (mono, 48000.0, controls);
    prepare (stereo, 48000.0, controls);
    const auto a = run (mono, { x }, 333);
    const auto b = run (stereo, { x, x }, 333);
    ASSERT_EQ (std::memcmp (a[0].data(), b[0].data(), a[0].size() * sizeof (float)), 0);
}

// The block boundary carries over between calls: any call length gives the same output.
TEST (PitchStageProcess, CallLengthDoesNotChangeOutput)
{
    const Controls controls { 0.9f, 0.4f, 0.6f, 0.5f, 1, 2, 1 };
    const int n = 30000;
    const Channels input { vibratoTone (48000.0, n, 233.0, 0.6, 0.3f), vibratoTone (48000.0, n, 231.0, 0.6, 0.25f) };
    Channels reference;
    for (int callLength : { 64, 1, 1000, 37 })
    {
        PitchStage stage;
        prepare (stage, 48000.0, controls);
        const auto out = run (stage, input, callLength);
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (out[c].data(), reference[c].data(), out[c].size() * sizeof (float)), 0)
                << "call length " << callLength << " channel " << c;
    }
}

TEST (PitchStageProcess, OutputStaysFiniteAndBounded)
{
    PitchStage stage;
    prepare (stage, 48000.0, { 1.0f, 1.0f, 1.0f, 1.0f });
    auto x = vibratoTone (48000.0, 20000, 200.0, 1.0, 8.0f);
    sprinkleHostileSamples (x);
    for (const auto& channel : run (stage, { x, x }, 128))
        for (float v : channel)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 16.0f);
}

// A reset clears every signal state: what follows sounds like a freshly prepared stage.
TEST (PitchStageReset, ClearsStateAndSetsSnapPending)
{
    const Controls controls { 1.0f, 0.5f, 0.5f, 0.5f, 1, 0, 1 };
    PitchStage used, fresh;
    prepare (used, 48000.0, controls);
    prepare (fresh, 48000.0, controls);
    run (used, { vibratoTone (48000.0, 15000, 300.0, 0.5, 0.4f), vibratoTone (48000.0, 15000, 300.0, 0.5, 0.4f) }, 100);
    ASSERT_NE (used.targetNote, -1);

    used.humanizeTarget = 0.25f;
    used.reset();
    EXPECT_TRUE (used.snapPending);
    EXPECT_EQ (used.humanizeCurrent, 0.25f);
    EXPECT_EQ (used.melodyCurrent, 1.0f) << "the reset leaves MELODY, TUNE and HARMONY to the snapping hand-over";
    EXPECT_EQ (used.targetNote, -1);
    EXPECT_EQ (used.voicedGate, 0.0f);
    EXPECT_EQ (used.correctionSemitones, 0.0f);
    EXPECT_EQ (used.pitchCentre, 0.0f);
    EXPECT_EQ (used.blockPosition, 0);
    EXPECT_EQ (used.historyPosition, 0);
    EXPECT_EQ (used.detector.frequencyHz, 0.0f);

    used.humanizeTarget = used.humanizeCurrent = fresh.humanizeCurrent;
    const Channels next { vibratoTone (48000.0, 15000, 260.0, 0.5, 0.4f), vibratoTone (48000.0, 15000, 262.0, 0.5, 0.4f) };
    const auto a = run (used, next, 512);
    const auto b = run (fresh, next, 512);
    for (size_t c = 0; c < 2; ++c)
        ASSERT_EQ (std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)), 0);
}

// ---- Block controls, driven through runBlock with the estimates the detector would give ----

class StageBlocks : public ::testing::Test
{
protected:
    void SetUp() override { prepare (stage, 48000.0, {}); }

    PitchStage stage;
};

// Chromatic: a pitch rising from 60 keeps target 60 until it exceeds 60.56; falling back,
// target 61 holds until the pitch drops below 60.44.
TEST_F (StageBlocks, HysteresisThresholds)
{
    double switchedUp = 0.0, switchedDown = 0.0;
    for (double note = 60.005; note < 60.7; note += 0.01)
    {
        stage.runBlock (voicedAt (note));
        if (stage.targetNote == 61 && switchedUp == 0.0)
            switchedUp = note;
        if (switchedUp == 0.0)
        {
            ASSERT_EQ (stage.targetNote, 60) << note;
        }
    }
    for (double note = 60.695; note > 60.3; note -= 0.01)
    {
        stage.runBlock (voicedAt (note));
        if (stage.targetNote == 60 && switchedDown == 0.0)
            switchedDown = note;
        if (switchedDown == 0.0)
        {
            ASSERT_EQ (stage.targetNote, 61) << note;
        }
    }
    EXPECT_NEAR (switchedUp, 60.565, 1e-6);
    EXPECT_NEAR (switchedDown, 60.435, 1e-6);
}

TEST_F (StageBlocks, TargetRestartsCentreAndUnvoicedForgetsIt)
{
    stage.runBlock (voicedAt (64.2));
    EXPECT_EQ (stage.targetNote, 64);
    const float c = static_cast<float> (1.0 - std::exp (-juce::MathConstants<double>::twoPi * 128.0 / 48000.0));
    EXPECT_NEAR (stage.pitchCentre, 64.2f, 1e-4f);
    stage.runBlock (voicedAt (64.4));
    EXPECT_NEAR (stage.pitchCentre, 64.2f + c * 0.2f, 1e-4f);

    stage.runBlock ({ 300.0f, 0.72f }); // confidence must exceed 0.72
    EXPECT_EQ (stage.targetNote, -1);
    stage.runBlock ({ 59.0f, 0.9f });   // and the frequency 59 Hz
    EXPECT_EQ (stage.targetNote, -1);
    stage.runBlock (voicedAt (66.9));
    EXPECT_EQ (stage.targetNote, 67);
    EXPECT_NEAR (stage.pitchCentre, 66.9f, 1e-4f);
}

// A key or scale change that no longer allows the target moves it at the next voiced block,
// even inside the hysteresis band; a change that still allows it keeps it.
TEST_F (StageBlocks, KeyOrScaleChangeMovesTarget)
{
    struct Case { const char* name; int key, scale; double note; int target; int newKey, newScale; int newTarget; };
    const Case cases[] = {
        { "C major to C# major", 0, 1, 64.55, 64, 1, 1, 65 },
        { "C major to C minor", 0, 1, 64.55, 64, 0, 2, 65 },
        { "chromatic to C major", 0, 0, 61.1, 61, 0, 1, 62 },
        { "C minor pentatonic to D minor pentatonic", 0, 4, 63.3, 63, 2, 4, 62 },
        { "chromatic C to chromatic C#, inside the band", 0, 0, 60.52, 60, 1, 0, 60 },
        { "C major to G major, still allowed", 0, 1, 64.55, 64, 7, 1, 64 },
    };
    for (const auto& c : cases)
    {
        PitchStage s;
        prepare (s, 48000.0, { 1.0f, 1.0f, 0.0f, 0.0f, 0, c.key, c.scale });
        // Approach from the target itself, so the note ends inside the band.
        s.runBlock (voicedAt (c.target));
        s.runBlock (voicedAt (c.note));
        ASSERT_EQ (s.targetNote, c.target) << c.name;
        s.key = c.newKey;
        s.scale = c.newScale;
        s.runBlock (voicedAt (c.note));
        EXPECT_EQ (s.targetNote, c.newTarget) << c.name;
    }
}

// The kept vibrato is the deviation from the slow centre, at most 0.6 semitone, times HUMANIZE;
// the whole correction is clamped to 2 semitones, then scaled by MELODY. The centre is placed
// by hand far from the pitch to reach both limits; with TUNE 1 the correction settles on its target.
TEST_F (StageBlocks, CorrectionAndKeptVibratoAreLimited)
{
    struct Case { const char* name; int scale; double first, note; float centre; float melody, humanize; float expected; };
    const Case cases[] = {
        { "plain shift", 0, 60.3, 60.3, 60.3f, 1.0f, 0.0f, -0.3f },
        { "vibrato kept up to 0.6", 0, 60.3, 60.3, 58.0f, 1.0f, 1.0f, 0.3f },
        { "vibrato times humanize", 0, 60.3, 60.3, 58.0f, 1.0f, 0.5f, 0.0f },
        { "vibrato below the centre", 0, 60.3, 60.3, 62.0f, 1.0f, 0.5f, -0.6f },
        { "clamped up", 4, 61.6, 61.5, 58.0f, 1.0f, 1.0f, 2.0f },
        { "clamped up, half melody", 4, 61.6, 61.5, 58.0f, 0.5f, 1.0f, 1.0f },
        { "clamped down", 4, 61.4, 61.5, 65.0f, 1.0f, 1.0f, -2.0f },
        { "clamped down, quarter melody", 4, 61.4, 61.5, 65.0f, 0.25f, 1.0f, -0.5f },
    };
    for (const auto& c : cases)
    {
        PitchStage s;
        prepare (s, 48000.0, { c.melody, 1.0f, 0.0f, c.humanize, 0, 0, c.scale });
        s.runBlock (voicedAt (c.first));
        for (int block = 0; block < 100; ++block)
        {
            s.pitchCentre = c.centre;
            s.runBlock (voicedAt (c.note));
            ASSERT_LE (std::abs (s.correctionSemitones), 2.0f * c.melody + 1e-6f) << c.name;
        }
        EXPECT_NEAR (s.correctionSemitones, c.expected, 2e-3f) << c.name;
    }
}

// The correction follows its target with the retune time: 3 ms at TUNE 1, 120 ms at TUNE 0,
// 17.3325 ms at 0.65; per 64-sample block it moves by 1 - exp(-64 / (T fs)).
TEST (PitchStageRetune, RetuneTimeFollowsTune)
{
    struct Case { float tune; double ms; };
    for (const auto& c : { Case { 1.0f, 3.0 }, Case { 0.0f, 120.0 }, Case { 0.65f, 17.3325 } })
    {
        for (double rate : { 44100.0, 48000.0 })
        {
            PitchStage s;
            prepare (s, rate, { 1.0f, c.tune, 0.0f, 0.0f });
            const double k = 1.0 - std::exp (-64.0 / (c.ms * rate * 0.001));
            s.runBlock (voicedAt (60.3));
            const float target = 60.0f - (12.0f * std::log2 (static_cast<float> (noteToHz (60.3)) / 440.0f) + 69.0f);
            EXPECT_NEAR (s.correctionSemitones, k * target, 1e-6) << c.tune << " at " << rate;

            // Blocks until 1 - 1/e of the way: the retune time, to within a block.
            int blocks = 1;
            while (std::abs (s.correctionSemitones) < std::abs (target) * (1.0 - std::exp (-1.0)))
            {
                s.runBlock (voicedAt (60.3));
                ++blocks;
            }
            EXPECT_NEAR (blocks * 64.0 / rate * 1000.0, c.ms, 64.0 / rate * 1000.0) << c.tune << " at " << rate;
        }
    }
}

TEST (PitchStageRetune, UnvoicedGlidesBackToZero)
{
    PitchStage s;
    prepare (s, 48000.0, { 1.0f, 0.0f, 0.0f, 0.0f });
    for (int i = 0; i < 1000; ++i)
        s.runBlock (voicedAt (60.4));
    ASSERT_NEAR (s.correctionSemitones, -0.4f, 1e-3f);
    s.runBlock ({});
    const double k = 1.0 - std::exp (-64.0 / (120.0 * 48.0));
    EXPECT_NEAR (s.correctionSemitones, -0.4 * (1.0 - k), 1e-3);
}

TEST (PitchStageHarmony, HarmonyNoteByModeAndScale)
{
    struct Case { int target, mode, key, scale, expected; };
    const Case cases[] = {
        { 64, 1, 0, 1, 67 }, { 71, 1, 0, 1, 74 }, // C major: E gives G, B gives D
        { 64, 1, 0, 0, 76 }, { 71, 1, 0, 0, 83 }, // Chromatic: an octave up
        { 60, 0, 0, 1, 72 }, { 60, 3, 0, 1, 72 }, { 60, 2, 0, 1, 48 }, { 60, 2, 0, 0, 48 },
        { 62, 1, 2, 4, 67 },                      // D minor pentatonic: D, F, G
        { 57, 1, 0, 2, 60 },                      // C minor: A is not in the scale, but the search runs from it: B flat, C
        { 69, 1, 9, 3, 72 },                      // A dorian: A, B, C
    };
    for (const auto& c : cases)
        EXPECT_EQ (PitchStage::harmonyNote (c.target, c.mode, c.key, c.scale), c.expected)
            << c.target << " mode " << c.mode << " key " << c.key << " scale " << c.scale;
}

TEST (PitchStageControls, SmoothedControlsGlidePerBlock)
{
    PitchStage s;
    prepare (s, 48000.0, { 0.0f, 0.0f, 0.0f, 0.0f });
    s.melodyTarget = s.tuneTarget = s.harmonyTarget = s.humanizeTarget = 1.0f;
    s.runBlock ({});
    const float g = s.blockGlide;
    EXPECT_EQ (s.melodyCurrent, g);
    EXPECT_EQ (s.tuneCurrent, g);
    EXPECT_EQ (s.harmonyCurrent, g);
    EXPECT_EQ (s.humanizeCurrent, g);
}

// ---- Through the shifters ----

namespace
{
/** Measures over the last `seconds` of a channel, well after the retune time and the latency. */
struct Tail
{
    const std::vector<float>& x;
    double rate;
    double seconds;
    int start() const { return static_cast<int> (x.size()) - length(); }
    int length() const { return static_cast<int> (seconds * rate); }
    double peak (double lowHz, double highHz) const { return tavrin::test::peakFrequency (x, start(), length(), rate, lowHz, highHz); }
    double amplitude (double hz) const { return tavrin::test::windowedMagnitude (x, start(), length(), rate, hz); }
};
} // namespace

// A tone sung 35 cents sharp of a note comes out on the note, within 5 cents, once the retune
// time has passed (5 cents: the detector reads a steady tone at these pitches within about 1 cent,
// the shifter transposes within 2). MELODY 0.5 corrects half the way; TUNE 0 gets there too.
TEST (PitchStageCorrection, SharpToneLandsOnItsNote)
{
    struct Case { double rate; double note; double centsOff; float melody, tune; double expectedCents; };
    const Case cases[] = {
        { 48000, 57, 35, 1.0f, 1.0f, 0 }, { 44100, 64, -32, 1.0f, 1.0f, 0 }, { 96000, 60, 38, 1.0f, 1.0f, 0 },
        { 48000, 57, 35, 0.5f, 1.0f, 17.5 }, { 48000, 67, -36, 1.0f, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        PitchStage stage;
        prepare (stage, c.rate, { c.melody, c.tune, 0.0f, 0.0f, 0, 0, 1 });
        const double sung = noteToHz (c.note + c.centsOff / 100.0);
        const int n = stage.pitchLatency + static_cast<int> (0.9 * c.rate);
        const auto x = tavrin::test::makeHarmonicTone (c.rate, sung, n, 10, 0.2);
        const auto out = run (stage, { x, x }, 512);
        const Tail tail { out[0], c.rate, 0.5 };
        const double measured = tail.peak (sung * 0.96, sung * 1.04);
        EXPECT_NEAR (centsBetween (measured, noteToHz (c.note)), c.expectedCents, 5.0)
            << c.rate << " Hz, note " << c.note << " sung " << c.centsOff << " cents off, melody " << c.melody;
    }
}

/** Runs a MELODY 0, HARMONY 1 stage and returns the output minus the dry input scaled by norm. */
std::vector<float> harmonyResidual (const Controls& controls, double rate, const std::vector<float>& x, double norm,
                                    std::vector<float>* output = nullptr, float* detectedHz = nullptr)
{
    PitchStage stage;
    prepare (stage, rate, controls);
    const auto out = run (stage, { x, x }, 256);
    std::vector<float> residual (out[0].size());
    const auto latency = static_cast<size_t> (stage.pitchLatency);
    for (size_t i = 0; i < residual.size(); ++i)
        residual[i] = static_cast<float> (out[0][i] - norm * (i < latency ? 0.0f : x[i - latency]));
    if (output != nullptr)
        *output = out[0];
    if (detectedHz != nullptr)
        *detectedHz = stage.detector.frequencyHz;
    return residual;
}

/** The harmony shifter on its own: the stage's configuration, a steady factor and formant base. */
std::vector<float> shiftAlone (double rate, const std::vector<float>& x, float factor, float baseHz)
{
    tavrin::PitchShifter shifter (11839);
    shifter.configure (2, static_cast<int> (std::round (0.096 * rate)), static_cast<int> (std::round (0.008 * rate)), true);
    shifter.setFormantFactor (1.0f, true);
    shifter.setFormantBase (baseHz / static_cast<float> (rate));
    shifter.setTransposeFactor (factor, 0.0f);
    std::vector<float> out (x.size(), 0.0f);
    for (size_t start = 0; start + 64 <= x.size(); start += 64)
    {
        const float* in[2] = { x.data() + start, x.data() + start };
        float right[64];
        float* o[2] = { out.data() + start, right };
        shifter.process (in, 64, o, 64);
    }
    return out;
}

// With MELODY 0 and HARMONY 1 the dry voice is scaled by 1 / sqrt(1 + 0.36^2) = 1 / sqrt(1.1296),
// and the harmony voice, on the note of the mode and scale, is added at 0.36 of the harmony
// shifter's output. Norm and note are read from a sine (its harmony does not overlap it); the
// level from a harmonic tone, against the same shifter run on its own at the same factor.
TEST (PitchStageHarmony, HarmonyLevelNormalisationAndNote)
{
    struct Case { const char* name; double note; int mode, scale; double harmonyNote; };
    const Case cases[] = {
        { "octave above", 57.0, 0, 0, 69.0 },
        { "octave below", 64.0, 2, 1, 52.0 },
        { "C major third above E", 64.0, 1, 1, 67.0 },
        { "C major third above B", 59.0, 1, 1, 62.0 },
    };
    const double rate = 48000.0;
    const double norm = 1.0 / std::sqrt (1.1296);
    const int n = static_cast<int> (0.8 * rate);
    for (const auto& c : cases)
    {
        const Controls controls { 0.0f, 1.0f, 1.0f, 0.0f, c.mode, 0, c.scale };
        const double hz = noteToHz (c.note);
        const double harmonyHz = noteToHz (c.harmonyNote);

        std::vector<float> out;
        const auto residual = harmonyResidual (controls, rate, sine (rate, n, hz, 0.3f), norm, &out);
        const Tail outTail { out, rate, 0.4 };
        EXPECT_NEAR (outTail.amplitude (hz) / 0.3, norm, 0.003) << c.name;
        const Tail residualTail { residual, rate, 0.4 };
        const double measured = residualTail.peak (harmonyHz * 0.97, harmonyHz * 1.03);
        EXPECT_NEAR (centsBetween (measured, harmonyHz), 0.0, 5.0) << c.name;

        // The harmony's first partial against the shifter's own output (2 %: the stage moves the
        // factor block by block with the detected pitch, the lone shifter holds it).
        const auto tone = tavrin::test::makeHarmonicTone (rate, hz, n, 10, 0.2);
        float detectedHz = 0.0f;
        const auto toneResidual = harmonyResidual (controls, rate, tone, norm, nullptr, &detectedHz);
        const auto factor = static_cast<float> (std::pow (2.0, (c.harmonyNote - tavrin::test::hzToNote (detectedHz)) / 12.0));
        const auto alone = shiftAlone (rate, tone, factor, detectedHz);
        const Tail toneTail { toneResidual, rate, 0.4 };
        const Tail aloneTail { alone, rate, 0.4 };
        EXPECT_NEAR (toneTail.amplitude (harmonyHz) / aloneTail.amplitude (harmonyHz), 0.36 * norm, 0.36 * norm * 0.02) << c.name;
    }
}

// The gate reads the history gateLag samples back, so it opens when the tone's onset leaves the
// stage (pitchLatency after it entered), not when the detector first hears it. Within 4 ms: the
// detector calls a stretch voiced once roughly half of it holds the tone. The tone rises out of a
// faint noise floor, as a recording does.
TEST (PitchStageProcess, GateOpensWhenTheOnsetLeavesTheStage)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        PitchStage stage;
        prepare (stage, rate, { 1.0f, 1.0f, 0.0f, 0.0f });
        const int onset = static_cast<int> (0.1 * rate);
        const int n = onset + stage.pitchLatency + static_cast<int> (0.1 * rate);
        auto x = tavrin::test::makeHarmonicTone (rate, 220.0, n, 8, 0.2);
        const auto floor = tavrin::test::makeNoise (5, onset, 1.0e-4);
        std::copy (floor.begin(), floor.end(), x.begin());

        int opened = -1;
        for (int i = 0; i < n && opened < 0; i += 16)
        {
            std::vector<float> chunk (x.begin() + i, x.begin() + std::min (n, i + 16));
            run (stage, { chunk, chunk }, 16);
            if (stage.voicedGate > 0.5f)
                opened = i;
        }
        EXPECT_NEAR (opened, onset + stage.pitchLatency, 0.004 * rate) << rate;
    }
}

// HUMANIZE keeps the performed vibrato around the corrected note: at 1 the output's vibrato is
// close to the input's, at 0 (TUNE 1) the correction irons most of it out. The pitch track of the
// output is read with a detector of its own over a steady second half. C major, sung around
// 60.2 with +-0.3 semitone: the target stays C throughout.
TEST (PitchStageCorrection, HumanizeKeepsTheVibrato)
{
    const double rate = 48000.0;
    auto vibratoDepth = [rate] (const std::vector<float>& x) {
        tavrin::PitchDetector d;
        d.prepare (rate);
        double sum = 0.0, sumSquares = 0.0;
        int count = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            d.pushSample (x[i]);
            if (i > x.size() / 2 && i % 192 == 0 && d.frequencyHz > 0.0f)
            {
                const double note = tavrin::test::hzToNote (d.frequencyHz);
                sum += note;
                sumSquares += note * note;
                ++count;
            }
        }
        const double mean = sum / count;
        return std::sqrt (std::max (0.0, sumSquares / count - mean * mean));
    };

    const int n = static_cast<int> (1.2 * rate);
    const auto x = vibratoTone (rate, n, noteToHz (60.2), 0.3, 0.2f);
    const double inputDepth = vibratoDepth (x);
    ASSERT_GT (inputDepth, 0.15);
    double depth[2] = {};
    for (int humanize : { 0, 1 })
    {
        PitchStage stage;
        prepare (stage, rate, { 1.0f, 1.0f, 0.0f, static_cast<float> (humanize), 0, 0, 1 });
        depth[humanize] = vibratoDepth (run (stage, { x, x }, 256)[0]);
    }
    EXPECT_GT (depth[1], 0.7 * inputDepth);
    EXPECT_LT (depth[0], 0.5 * inputDepth);
}

// A voice whose weight is zero rests, and raising its control brings it back without a click: on a sine, the
// output's energy above 12 kHz stays below -100 dBFS from the change until well after the voice is back at its
// level. The harmony fades in from silence; the corrected voice cross-fades from the dry signal.
TEST (PitchStageRestingVoices, RaisingTheControlFromOffGivesNoClick)
{
    struct Case { const char* name; Controls before; float harmonyAfter, melodyAfter; };
    const Case cases[] = {
        { "HARMONY raised from off", { 1.0f, 0.5f, 0.0f, 0.0f }, 1.0f, 1.0f },
        { "MELODY raised from 0", { 0.0f, 0.5f, 0.0f, 0.0f }, 0.0f, 1.0f },
        { "both raised", { 0.0f, 0.5f, 0.0f, 0.0f }, 0.7f, 1.0f },
    };
    const double rate = 48000.0;
    const int change = static_cast<int> (0.6 * rate), n = static_cast<int> (1.6 * rate);
    const double hz = noteToHz (57.3); // a little sharp, so the correction has work to do
    const auto x = sine (rate, n, hz, 0.3f);
    auto render = [&] (const Controls& controls, const std::function<void (PitchStage&, int)>& moveControls) {
        PitchStage stage;
        prepare (stage, rate, controls);
        std::vector<float> out (x.size());
        for (int start = 0; start < n; start += 64)
        {
            moveControls (stage, start);
            std::vector<float> block (x.begin() + start, x.begin() + start + 64);
            const auto processed = run (stage, { block, block }, 64);
            std::copy (processed[0].begin(), processed[0].end(), out.begin() + start);
        }
        return std::make_pair (out, stage.pitchLatency);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto [out, latency] = render (c.before, [&c, change] (PitchStage& stage, int start) {
            if (start >= change)
            {
                stage.harmonyTarget = c.harmonyAfter;
                stage.melodyTarget = c.melodyAfter;
            }
        });
        const auto high = tavrin::test::highPassed (out, rate, 12000.0);
        double energy = 0.0;
        const int from = change - 2000, to = change + latency + static_cast<int> (0.5 * rate);
        for (int i = from; i < to; ++i)
            energy += high[static_cast<size_t> (i)] * high[static_cast<size_t> (i)];
        EXPECT_LT (10.0 * std::log10 (energy / (to - from) + 1.0e-30), -100.0);

        // The voices are back at their levels: the tone, and its octave where the harmony plays it, as from a stage
        // that had the new controls all along (within 0.5 dB: the voices that rested have other synthesis phases).
        Controls after = c.before;
        after.harmony = c.harmonyAfter;
        after.melody = c.melodyAfter;
        const auto reference = render (after, [] (PitchStage&, int) {}).first;
        const Tail tail { out, rate, 0.3 }, referenceTail { reference, rate, 0.3 };
        std::vector<double> partials { noteToHz (57.0) };
        if (c.harmonyAfter > 0.0f)
            partials.push_back (2.0 * noteToHz (57.0));
        for (double partial : partials)
            EXPECT_NEAR (20.0 * std::log10 (tail.amplitude (partial) / referenceTail.amplitude (partial)), 0.0, 0.5) << partial;
    }
}

// Identical channels are computed once, and the stage's output is bit for bit what computing both channels gives,
// also after the channels start to differ.
TEST (PitchStageProcess, IdenticalChannelsThenDifferentMatchComputingBoth)
{
    const double rate = 48000.0;
    const int n = static_cast<int> (1.5 * rate), differFrom = static_cast<int> (0.7 * rate);
    const auto x = vibratoTone (rate, n, noteToHz (60.3), 0.2, 0.2f);
    auto right = x;
    const auto noise = tavrin::test::makeNoise (9, n, 0.02);
    for (int i = differFrom; i < n; ++i)
        right[static_cast<size_t> (i)] = 0.7f * x[static_cast<size_t> (i)] + noise[static_cast<size_t> (i)];
    const Controls controls { 0.8f, 0.6f, 0.5f, 0.2f, 1, 0, 1 };

    PitchStage once, both;
    prepare (once, rate, controls);
    prepare (both, rate, controls);
    both.correctionShifter.spectralAnalysis().setIdenticalChannelsShared (false);
    EXPECT_EQ (run (once, { x, right }, 512), run (both, { x, right }, 512));
}
