#include "dsp/ControlLaws.h"
#include "dsp/PitchStage.h"
#include "dsp/VocalChain.h"
#include "processor/ParameterText.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>

// Each control's value text and the stage that acts on the control, held together at a few
// settings: the figure the host shows is the figure the sound has, to the shown digit.

namespace
{
constexpr double shownDigit = 0.05; // one decimal: the shown figure is within half a unit of the tenth

/** The number at the front of a value text ("17.3 ms" gives 17.3). */
double shownNumber (const juce::String& text) { return std::stod (text.toStdString()); }

/** Magnitude in dB of a filter's response at hz. */
double responseDb (const tavrin::Biquad& f, double hz, double rate)
{
    const auto zInv = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / rate);
    return 20.0 * std::log10 (std::abs ((f.b0 + f.b1 * zInv + f.b2 * zInv * zInv) / (1.0 + f.a1 * zInv + f.a2 * zInv * zInv)));
}

/** A pitch stage with steady controls, as the chain's snapping hand-over leaves it. */
void prepareSteady (tavrin::PitchStage& stage, double rate, float melody, float tune, float harmony)
{
    stage.prepare (rate);
    stage.melodyTarget = stage.melodyCurrent = melody;
    stage.tuneTarget = stage.tuneCurrent = tune;
    stage.harmonyTarget = stage.harmonyCurrent = harmony;
    stage.humanizeTarget = stage.humanizeCurrent = 0.0f;
    stage.snapPending = false;
}
} // namespace

// The first block after a voiced estimate moves the correction by k = 1 - exp(-64 / (T fs)): T is
// the stage's retune time, and the TUNE text shows it.
TEST (ControlLaws, TuneTextIsTheRetuneTimeOfThePitchStage)
{
    struct Row { float tune; const char* text; };
    const Row rows[] = { { 0.0f, "120.0 ms" }, { 0.25f, "68.8 ms" }, { 0.5f, "32.2 ms" },
                         { 0.65f, "17.3 ms" }, { 0.9f, "4.2 ms" }, { 1.0f, "3.0 ms" } };
    for (const auto& row : rows)
        for (double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (testing::Message() << "TUNE " << row.tune << " at " << rate);
            const auto text = tavrin::formatParameterValue ("TUNE", row.tune);
            EXPECT_EQ (text, row.text);

            tavrin::PitchStage stage;
            prepareSteady (stage, rate, 1.0f, row.tune, 0.0f);
            const float hz = 265.0f; // about 60.3: corrected down to middle C
            stage.runBlock ({ hz, 1.0f });
            const float target = 60.0f - tavrin::hzToNote (hz);

            const auto k = static_cast<float> (1.0 - std::exp (-64.0 / (static_cast<double> (tavrin::retuneTimeMs (row.tune)) * rate * 0.001)));
            EXPECT_EQ (stage.correctionSemitones, k * target);

            const double stageMs = -64.0 / (rate * 0.001 * std::log (1.0 - static_cast<double> (stage.correctionSemitones / target)));
            EXPECT_NEAR (stageMs, shownNumber (text), shownDigit + 1e-4 * stageMs);
        }
}

// With the gate open, MELODY 0 and a silent dry path, one sample of harmony shifter output 1 leaves
// the stage as Lh / sqrt(1 + Lh^2): Lh is the stage's harmony level, and the HARMONY text shows it.
TEST (ControlLaws, HarmonyTextIsTheHarmonyLevelOfThePitchStage)
{
    struct Row { float harmony; const char* text; };
    const Row rows[] = { { 0.0f, "Off" }, { 0.1f, "-48.9 dB" }, { 0.5f, "-20.9 dB" },
                         { 0.75f, "-13.9 dB" }, { 1.0f, "-8.9 dB" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "HARMONY " << row.harmony);
        const auto text = tavrin::formatParameterValue ("HARMONY", row.harmony);
        EXPECT_EQ (text, row.text);

        tavrin::PitchStage stage;
        prepareSteady (stage, 48000.0, 0.0f, 0.65f, row.harmony);
        std::fill (stage.pitchHistory.begin(), stage.pitchHistory.end(), tavrin::PitchEstimate { 220.0f, 1.0f });
        stage.voicedGate = 1.0f;
        stage.harmonyBlock[0][0] = stage.harmonyBlock[1][0] = 1.0f;

        juce::AudioBuffer<float> sample (2, 1);
        sample.clear();
        stage.process (sample);
        const float out = sample.getSample (0, 0);

        const float g = tavrin::harmonyGain (row.harmony);
        EXPECT_EQ (out, g * (1.0f / std::sqrt (1.0f + g * g)));

        if (row.harmony == 0.0f)
        {
            EXPECT_EQ (out, 0.0f);
            continue;
        }
        const double stageDb = 20.0 * std::log10 (out / std::sqrt (1.0 - static_cast<double> (out) * out));
        EXPECT_NEAR (stageDb, shownNumber (text), shownDigit + 1e-4);
    }
}

// With PLESSA 0 the body peak's gain at 180 Hz is BODY's own gain, the air shelf's gain at 10 kHz
// half of AIR's; the BODY and AIR texts show them.
TEST (ControlLaws, BodyAndAirTextsAreTheContourGains)
{
    struct Row { float value; const char* bodyText; const char* airText; };
    const Row rows[] = { { 0.0f, "-4.0 dB", "-7.0 dB" }, { 0.46f, "-0.3 dB", "-0.6 dB" }, { 0.5f, "0.0 dB", "0.0 dB" },
                         { 0.637f, "+1.1 dB", "+1.9 dB" }, { 1.0f, "+4.0 dB", "+7.0 dB" } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "BODY and AIR " << row.value);
        const auto bodyText = tavrin::formatParameterValue ("BODY", row.value);
        const auto airText = tavrin::formatParameterValue ("AIR", row.value);
        EXPECT_EQ (bodyText, row.bodyText);
        EXPECT_EQ (airText, row.airText);

        tavrin::VocalChain chain;
        chain.prepare (48000.0, 512);
        chain.setParameters (0.0f, row.value, row.value, 0.0f, 0.0f, 0.0f, 1.0f, 1);
        const double rate = chain.oversampledRate;
        const double bodyDb = responseDb (chain.toneStage.contour[0].bodyPeak, 180.0, rate);
        const double airDb = 2.0 * responseDb (chain.toneStage.contour[0].airShelf, 10000.0, rate);

        EXPECT_NEAR (bodyDb, tavrin::bodyGainDb (row.value), 1e-5);
        EXPECT_NEAR (airDb, tavrin::airGainDb (row.value), 1e-5);
        EXPECT_NEAR (bodyDb, shownNumber (bodyText), shownDigit + 1e-5);
        EXPECT_NEAR (airDb, shownNumber (airText), shownDigit + 1e-5);
    }
}

// A4 is 440 Hz and note 69; an octave is 12 notes; the two directions undo each other.
TEST (ControlLaws, HzToNoteAnchors)
{
    struct Row { float hz, note; };
    for (const auto& row : { Row { 440.0f, 69.0f }, Row { 220.0f, 57.0f }, Row { 880.0f, 81.0f }, Row { 110.0f, 45.0f } })
    {
        SCOPED_TRACE (testing::Message() << row.hz << " Hz");
        EXPECT_EQ (tavrin::hzToNote (row.hz), row.note);
        EXPECT_EQ (tavrin::noteToHz (row.note), row.hz);
    }
    EXPECT_NEAR (tavrin::hzToNote (261.6256f), 60.0f, 1e-4f);
    EXPECT_NEAR (tavrin::noteToHz (tavrin::hzToNote (187.3f)), 187.3f, 1e-3f);
}

// The processor's programs and MODE's choices are the modes; a raw MODE beyond them reaches the
// chain clamped to the last mode, as the chain itself clamps.
TEST (ControlLaws, ModeCountIsTheProgramsTheChoicesAndTheChainClamp)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), tavrin::numVocalModes);
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterTree.getParameter ("MODE"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices.size(), tavrin::numVocalModes);

    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    struct Row { float raw; int chainMode; };
    for (const auto& row : { Row { -2.0f, 0 }, Row { 0.0f, 0 }, Row { 2.0f, 2 }, Row { 3.0f, 3 }, Row { 7.0f, 3 } })
    {
        SCOPED_TRACE (testing::Message() << "raw MODE " << row.raw);
        processor.parameterTree.getRawParameterValue ("MODE")->store (row.raw);
        block.clear();
        processor.processBlock (block, midi);
        EXPECT_EQ (processor.getVocalChain().mode, row.chainMode);
        tavrin::VocalChain chain;
        chain.setParameters (0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, static_cast<int> (row.raw));
        EXPECT_EQ (chain.mode, row.chainMode);
    }
}

// The rate the processor reports to its display is the rate every stage runs at, also at and
// beyond the bounds.
TEST (ControlLaws, SampleRateBoundsAreTheSameInTheProcessorAndTheStages)
{
    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
    for (double rate : { 7999.0, 8000.0, 48000.0, 384000.0, 384001.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        processor.prepareToPlay (rate, 512);
        const double shown = processor.analyzerSampleRate.load();
        const auto& chain = processor.getVocalChain();
        EXPECT_EQ (shown, tavrin::sanitizeSampleRate (rate));
        EXPECT_EQ (chain.sampleRate, shown);
        EXPECT_EQ (chain.pitchStage.sampleRate, shown);
        EXPECT_EQ (chain.pitchStage.detector.sampleRate, shown);
    }
}
