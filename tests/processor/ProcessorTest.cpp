/*
 * Drives the plug-in's audio processor as a host would and checks what it reports, how it
 * prepares, and what it hands to its vocal chain. Most tests write raw parameter values, run a
 * block through the processor, then read the chain's state or the published level and pitch
 * readouts. The processing call works in place, so a test that needs the input afterwards copies
 * it first. One fixture leaves the processor unprepared and the other prepares it at 48 kHz with
 * blocks of 512; preparation must come before any block that is meant to be processed.
 */
#include "processor/MeterLevel.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using tavrin::TavrinPlessaAudioProcessor;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/** A buffer of a harmonic tone with a little vibrato, different on each channel. */
juce::AudioBuffer<float> makeTone (int channels, int samples, double rate = 48000.0, float gain = 0.4f)
{
    // Each call starts again at time zero, so successive buffers repeat the same stretch of tone
    // and do not continue one another.
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / rate;
            // The phase term makes the pitch swing around 220 Hz: its derivative is 220 + 9 cos
            // (30 t), so it stays between 211 and 229 Hz.
            const double phase = 2.0 * juce::MathConstants<double>::pi * (220.0 * t + 0.3 * std::sin (30.0 * t));
            // The channel index shifts only the second harmonic, by one radian per channel, which
            // makes a swapped or duplicated channel show up in comparisons. The peak cannot exceed
            // 1.3 times the gain, so 0.52 at the default.
            buffer.setSample (c, i, gain * static_cast<float> (std::sin (phase) + 0.3 * std::sin (2.0 * phase + c)));
        }
    return buffer;
}

// Compares the stored bytes and not the float values, because a NaN never equals itself and
// because +0 and -0 would otherwise count as the same. Buffers of different shape are unequal
// before any sample is read.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

// GoogleTest builds a new fixture for each test, so parameter changes and chain state do not leak
// from one test to the next.
class ProcessorTest : public ::testing::Test
{
protected:
    // Stores straight into the parameter's atomic, past the range and the host notification. That
    // is how tests get NaN, infinity and out-of-range numbers to the processor. The id must be an
    // existing parameter, since the returned pointer is dereferenced unchecked.
    void setRaw (const char* id, float value) { processor.parameterTree.getRawParameterValue (id)->store (value); }
    void process (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); }
    const tavrin::VocalChain& chain() const { return processor.getVocalChain(); }

    // Declared before the processor so that JUCE is initialised before the processor is
    // constructed and shut down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    TavrinPlessaAudioProcessor processor;
    juce::MidiBuffer midi;
};

// For tests that need a working chain from the start. Tests that set parameters before
// preparation, or choose their own rate, use the base fixture.
class PreparedProcessorTest : public ProcessorTest
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 512); }
};
} // namespace

TEST_F (ProcessorTest, NewProcessorReportsIdentityAndNoLatency)
{
    EXPECT_EQ (processor.getName(), "Tavrin Plessa");
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // With no latency before preparation, the tail is the fixed 0.15 s alone; the preparation
    // tests below add latency divided by rate to it.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.15);
    EXPECT_EQ (processor.getBypassParameter(), processor.parameterTree.getParameter ("BYPASS"));
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST_F (ProcessorTest, PluginEntryCreatesAProcessor)
{
    // The entry point returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    ASSERT_NE (dynamic_cast<TavrinPlessaAudioProcessor*> (created.get()), nullptr);
    EXPECT_EQ (created->getName(), "Tavrin Plessa");
}

TEST_F (ProcessorTest, BlockBeforePrepareIsLeftBitForBitUnchanged)
{
    auto buffer = makeTone (2, 256);
    // NaN, infinity and an absurdly loud 40.0 are samples that cleaning or limiting would alter,
    // so they reveal any processing that happens too early.
    buffer.setSample (0, 3, kNaN);
    buffer.setSample (1, 7, kInf);
    buffer.setSample (1, 9, 40.0f);
    const auto original = buffer;

    // Both the normal and the bypassed entry point run on the same buffer, and neither may touch
    // it while the processor is unprepared.
    process (buffer);
    processor.processBlockBypassed (buffer, midi);

    EXPECT_TRUE (bitIdentical (buffer, original));
    EXPECT_EQ (processor.inputLevel.load(), 0.0f);
    EXPECT_EQ (processor.outputLevel.load(), 0.0f);
    EXPECT_EQ (processor.pitchConfidence.load(), 0.0f);
}

TEST_F (PreparedProcessorTest, EmptyBlocksChangeNeitherBufferNorReadouts)
{
    auto tone = makeTone (2, 512);
    process (tone);
    const float input = processor.inputLevel.load();
    const float output = processor.outputLevel.load();
    // The level has to be above zero here, otherwise a reset or a decay step caused by an empty
    // block could not be seen below.
    ASSERT_GT (input, 0.0f);

    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, 64);
    process (noSamples);
    process (noChannels);

    EXPECT_EQ (processor.inputLevel.load(), input);
    EXPECT_EQ (processor.outputLevel.load(), output);
}

TEST_F (ProcessorTest, PrepareSanitisesRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
        double expectedRate;
        int expectedBlock;
    };
    // Rates outside 8000 to 384000 Hz, or not finite, become 44100, and both limits themselves are
    // accepted. Block sizes below 32 are raised to 32, while larger ones pass unrounded, as 33
    // shows. The two are corrected independently: 7999 Hz with 64 gives 44100 Hz with 64.
    const Case cases[] = {
        { 0.0, 0, 44100.0, 32 },          { std::nan (""), -5, 44100.0, 32 },
        { HUGE_VAL, 31, 44100.0, 32 },     { 7999.0, 64, 44100.0, 64 },
        { 400000.0, 512, 44100.0, 512 },   { 8000.0, 32, 8000.0, 32 },
        { 384000.0, 4096, 384000.0, 4096 }, { 48000.0, 33, 48000.0, 33 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " block " << c.block);
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (chain().sampleRate, c.expectedRate);
        EXPECT_EQ (chain().blockSize, c.expectedBlock);
        EXPECT_EQ (processor.getLatencySamples(), chain().totalLatency);
        // The latency is converted to seconds with the corrected rate; dividing by the requested
        // one would fail for 0 or NaN.
        EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), chain().totalLatency / c.expectedRate + 0.15);
    }
}

TEST_F (ProcessorTest, ReportsChainLatencyAndTailAt48k)
{
    processor.prepareToPlay (48000.0, 512);
    const int latency = chain().totalLatency;
    EXPECT_GT (latency, 0);
    EXPECT_EQ (processor.getLatencySamples(), latency);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), static_cast<double> (latency) / 48000.0 + 0.15);
}

TEST_F (PreparedProcessorTest, PrepareZeroesReadouts)
{
    auto tone = makeTone (2, 512);
    process (tone);
    ASSERT_GT (processor.inputLevel.load(), 0.0f);
    // Same rate and block size as before: the readouts must be cleared even when the settings have
    // not changed.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.inputLevel.load(), 0.0f);
    EXPECT_EQ (processor.outputLevel.load(), 0.0f);
    EXPECT_EQ (processor.dynamicsActivity.load(), 0.0f);
    EXPECT_EQ (processor.detectedPitchHz.load(), 0.0f);
    EXPECT_EQ (processor.pitchConfidence.load(), 0.0f);
}

// The processor's work on a long block must equal the chain run on chunks of at
// most maxBlockSize (512, then 488) after one hand-over of the same controls.
TEST_F (PreparedProcessorTest, LongBlockReachesChainInChunksOfMaxBlockSize)
{
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channel(s)");
        processor.prepareToPlay (48000.0, 512);
        // Lives outside the block loop, so its filters and smoothers carry over from block to
        // block just as the processor's own chain does. Bit-exact equality depends on both having
        // the same history.
        tavrin::VocalChain reference;
        reference.prepare (48000.0, 512);

        for (int block = 0; block < 3; ++block)
        {
            auto buffer = makeTone (channels, 1000);
            // Gains of 1.0, 1.5 and 2.0 make the three blocks differ, so stale output from an
            // earlier block cannot match.
            buffer.applyGain (1.0f + 0.5f * static_cast<float> (block));
            auto expected = buffer;

            // The controls of a new processor ("Vocal Glow"), handed over as the processor does.
            reference.bypass = false;
            reference.pitchStage.key = 0;
            reference.pitchStage.scale = 0;
            reference.toneStage.detailTarget = 0.35f;
            reference.toneStage.smoothTarget = 0.25f;
            reference.pitchStage.humanizeTarget = 0.45f;
            // Pending only for the first block after preparation. The current values then jump to
            // their targets; in later blocks they must be left to glide, or the two outputs would
            // drift apart.
            if (reference.pitchStage.snapPending)
                reference.pitchStage.humanizeCurrent = 0.45f;
            if (reference.snapPending)
            {
                reference.toneStage.detailCurrent = 0.35f;
                reference.toneStage.smoothCurrent = 0.25f;
            }
            const auto raw = [this] (const char* id) { return processor.parameterTree.getRawParameterValue (id)->load(); };
            reference.setParameters (raw ("PLESSA"), raw ("BODY"), raw ("AIR"), raw ("MELODY"), raw ("TUNE"),
                                     raw ("HARMONY"), raw ("MIX"), 1);
            for (int start : { 0, 512 })
            {
                // The view refers to the memory of the expected buffer without copying, so the
                // chain writes its result straight into it. In mono the second pointer is null and
                // is not used, because the view has one channel.
                float* pointers[2] = { expected.getWritePointer (0, start),
                                       channels > 1 ? expected.getWritePointer (1, start) : nullptr };
                juce::AudioBuffer<float> view (pointers, channels, start == 0 ? 512 : 488);
                reference.process (view);
            }

            process (buffer);
            EXPECT_TRUE (bitIdentical (buffer, expected)) << "block " << block;
        }
    }
}

TEST_F (PreparedProcessorTest, HandOverConvertsRawParameterValues)
{
    using Chain = tavrin::VocalChain;
    // The predicate inspects the chain after one block; the text only names the expected result in
    // a failure message.
    struct Case
    {
        const char* id;
        float raw;
        std::function<bool (const Chain&)> holds;
        const char* expectation;
    };
    // Choices are rounded with halves going up and then clamped: SCALE 2.5 gives 3, where rounding
    // to even would give 2, and KEY 99 gives 11. Non-finite values are not clamped but replaced by
    // a fallback: infinite SCALE gives 0 and not 4, infinite SMOOTH gives 0 although 3.0 gives 1,
    // and a NaN MODE gives 1. BYPASS needs more than 0.5, so exactly 0.5 and NaN leave it off.
    const Case cases[] = {
        { "KEY", 10.5f, [] (const Chain& c) { return c.pitchStage.key == 11; }, "key 11" },
        { "KEY", 1.49f, [] (const Chain& c) { return c.pitchStage.key == 1; }, "key 1" },
        { "KEY", 99.0f, [] (const Chain& c) { return c.pitchStage.key == 11; }, "key 11" },
        { "KEY", -4.0f, [] (const Chain& c) { return c.pitchStage.key == 0; }, "key 0" },
        { "KEY", kNaN, [] (const Chain& c) { return c.pitchStage.key == 0; }, "key 0" },
        { "SCALE", 2.5f, [] (const Chain& c) { return c.pitchStage.scale == 3; }, "scale 3" },
        { "SCALE", 7.0f, [] (const Chain& c) { return c.pitchStage.scale == 4; }, "scale 4" },
        { "SCALE", kInf, [] (const Chain& c) { return c.pitchStage.scale == 0; }, "scale 0" },
        { "MODE", kNaN, [] (const Chain& c) { return c.mode == 1 && c.pitchStage.harmonyMode == 1; }, "mode 1" },
        { "MODE", 2.5f, [] (const Chain& c) { return c.mode == 3; }, "mode 3" },
        { "MODE", -1.0f, [] (const Chain& c) { return c.mode == 0; }, "mode 0" },
        { "MODE", 0.0f, [] (const Chain& c) { return c.mode == 0 && c.pitchStage.harmonyMode == 0; }, "mode 0" },
        { "DETAIL", -0.2f, [] (const Chain& c) { return c.toneStage.detailTarget == 0.0f; }, "detail 0" },
        { "DETAIL", kNaN, [] (const Chain& c) { return c.toneStage.detailTarget == 0.0f; }, "detail 0" },
        { "DETAIL", 0.6f, [] (const Chain& c) { return c.toneStage.detailTarget == 0.6f; }, "detail 0.6" },
        { "SMOOTH", kInf, [] (const Chain& c) { return c.toneStage.smoothTarget == 0.0f; }, "smooth 0" },
        { "SMOOTH", 3.0f, [] (const Chain& c) { return c.toneStage.smoothTarget == 1.0f; }, "smooth 1" },
        { "HUMANIZE", 1.7f, [] (const Chain& c) { return c.pitchStage.humanizeTarget == 1.0f; }, "humanize 1" },
        { "HUMANIZE", -kInf, [] (const Chain& c) { return c.pitchStage.humanizeTarget == 0.0f; }, "humanize 0" },
        { "BYPASS", 0.5f, [] (const Chain& c) { return ! c.bypass; }, "not bypassed" },
        { "BYPASS", 0.51f, [] (const Chain& c) { return c.bypass; }, "bypassed" },
        { "BYPASS", kNaN, [] (const Chain& c) { return ! c.bypass; }, "not bypassed" },
        { "MIX", kNaN, [] (const Chain& c) { return c.mixTarget == 0.0f; }, "mix 0" },
        { "MIX", 0.3f, [] (const Chain& c) { return c.mixTarget == 0.3f; }, "mix 0.3" },
        { "PLESSA", 2.0f, [] (const Chain& c) { return c.toneStage.plessaTarget == 1.0f; }, "plessa 1" },
        { "MELODY", 0.2f, [] (const Chain& c) { return c.pitchStage.melodyTarget == 0.2f; }, "melody 0.2" },
    };

    for (const auto& c : cases)
    {
        auto* value = processor.parameterTree.getRawParameterValue (c.id);
        const float before = value->load();
        value->store (c.raw);
        auto buffer = makeTone (2, 64);
        process (buffer);
        EXPECT_TRUE (c.holds (chain())) << c.id << " raw " << c.raw << " should give " << c.expectation;
        // Puts the old value back so that each case differs from the defaults in one parameter
        // only, although all cases share one processor and its chain.
        value->store (before);
    }
}

TEST_F (ProcessorTest, FirstBlockAfterPrepareSnapsDirectControlsLaterBlocksOnlyMoveTargets)
{
    // Set before preparation, so the first block afterwards already sees these values and takes
    // them over without a glide.
    setRaw ("DETAIL", 0.8f);
    setRaw ("SMOOTH", 0.1f);
    setRaw ("HUMANIZE", 0.9f);
    processor.prepareToPlay (48000.0, 512);
    auto buffer = makeTone (2, 64);
    process (buffer);
    EXPECT_EQ (chain().toneStage.detailCurrent, 0.8f);
    EXPECT_EQ (chain().toneStage.smoothCurrent, 0.1f);
    EXPECT_EQ (chain().pitchStage.humanizeCurrent, 0.9f);
    EXPECT_FALSE (chain().snapPending);
    EXPECT_FALSE (chain().pitchStage.snapPending);

    setRaw ("DETAIL", 0.2f);
    setRaw ("SMOOTH", 0.7f);
    setRaw ("HUMANIZE", 0.1f);
    // This block is 64 samples, about 1.3 ms at 48 kHz, too short for the smoothed values to
    // arrive. The targets must therefore equal the new settings while the current values do not
    // yet.
    process (buffer);
    EXPECT_EQ (chain().toneStage.detailTarget, 0.2f);
    EXPECT_EQ (chain().toneStage.smoothTarget, 0.7f);
    EXPECT_EQ (chain().pitchStage.humanizeTarget, 0.1f);
    EXPECT_NE (chain().toneStage.detailCurrent, 0.2f);
    EXPECT_NE (chain().toneStage.smoothCurrent, 0.7f);
    EXPECT_NE (chain().pitchStage.humanizeCurrent, 0.1f);
}

TEST_F (PreparedProcessorTest, HostBypassCallBypassesThatBlockOnly)
{
    auto buffer = makeTone (2, 128);
    // The chain's bypass flag is set afresh for each block: this call forces it on, the next
    // normal block clears it because BYPASS is still off, and the parameter then turns it on by
    // itself.
    processor.processBlockBypassed (buffer, midi);
    EXPECT_TRUE (chain().bypass);
    process (buffer);
    EXPECT_FALSE (chain().bypass);
    setRaw ("BYPASS", 1.0f);
    process (buffer);
    EXPECT_TRUE (chain().bypass);
}

TEST (PitchGate, PublishesPitchOnlyAboveConfidence07)
{
    EXPECT_EQ (tavrin::gatedPitchHz (220.0f, 0.7f), 0.0f);
    // The next float above 0.7 is the smallest confidence that passes, which pins the comparison
    // as strictly greater.
    EXPECT_EQ (tavrin::gatedPitchHz (220.0f, std::nextafter (0.7f, 1.0f)), 220.0f);
    EXPECT_EQ (tavrin::gatedPitchHz (220.0f, 0.69f), 0.0f);
    EXPECT_EQ (tavrin::gatedPitchHz (330.0f, 1.0f), 330.0f);
    EXPECT_EQ (tavrin::gatedPitchHz (330.0f, 0.0f), 0.0f);
}

TEST_F (PreparedProcessorTest, PublishesChainReadingsAfterTheBlock)
{
    for (int block = 0; block < 8; ++block)
    {
        auto buffer = makeTone (2, 1024);
        process (buffer);
        const auto& detector = chain().pitchStage.detector;
        // Exact equality holds because the readouts are taken from the chain once the whole block
        // is done. At 1024 samples the block is twice the prepared size, so a reading taken after
        // the first half could differ.
        EXPECT_EQ (processor.pitchConfidence.load(), detector.confidence);
        EXPECT_EQ (processor.detectedPitchHz.load(), tavrin::gatedPitchHz (detector.frequencyHz, detector.confidence));
        EXPECT_EQ (processor.dynamicsActivity.load(), chain().toneStage.activity);
    }
}

TEST_F (PreparedProcessorTest, InputMeterRisesBy072AndFallsBy087PerBlock)
{
    juce::AudioBuffer<float> square (2, 512);
    // Flips sign every 24 samples, which is 1 kHz at 48 kHz, and swings between full-scale
    // extremes so that the meter level is exactly 1.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            square.setSample (c, i, (i / 24) % 2 == 0 ? 1.0f : -1.0f);
    ASSERT_EQ (tavrin::computeMeterLevel (square), 1.0f);

    auto block = square;
    process (block);
    // The meter covers 0.72 of the distance to the new level: from 0 to 0.72, then 0.72 + 0.72 ×
    // 0.28 = 0.9216.
    EXPECT_EQ (processor.inputLevel.load(), 0.72f);
    // Copied again because the previous call overwrote the block with the chain's output.
    block = square;
    process (block);
    // Two single-precision steps; 4 ulp covers their rounding.
    EXPECT_FLOAT_EQ (processor.inputLevel.load(), 0.9216f);

    juce::AudioBuffer<float> silence (2, 512);
    for (int i = 0; i < 4; ++i)
    {
        const float before = processor.inputLevel.load();
        // Needed in every round: a new JUCE buffer is not zeroed, and after processing it holds
        // the chain's delayed output, which would feed the meter again.
        silence.clear();
        process (silence);
        EXPECT_FLOAT_EQ (processor.inputLevel.load(), before * 0.87f);
    }
}

TEST_F (PreparedProcessorTest, OutputMeterRisesBy082AndFallsBy076PerBlock)
{
    // Longer than the chain's latency, so the processed block carries the tone.
    auto loud = makeTone (2, 16384, 48000.0, 0.6f);
    ASSERT_GT (loud.getNumSamples(), processor.getLatencySamples() + 4096);
    process (loud);
    const float meter = tavrin::computeMeterLevel (loud);
    ASSERT_GT (meter, 0.0f);
    // The meter starts at zero after preparation and takes one step per call, measured over the
    // entire output, even though 16384 samples are many times the prepared block size.
    EXPECT_EQ (processor.outputLevel.load(), meter * 0.82f);

    // Once the chain's output has decayed below the meter's floor, each silent block falls by 0.76.
    int checked = 0;
    juce::AudioBuffer<float> silence (2, 4096);
    for (int i = 0; i < 16; ++i)
    {
        const float before = processor.outputLevel.load();
        silence.clear();
        process (silence);
        // The chain still releases delayed tone after the input goes silent, so only blocks whose
        // output measures exactly zero can show the plain fall.
        if (tavrin::computeMeterLevel (silence) == 0.0f)
        {
            EXPECT_FLOAT_EQ (processor.outputLevel.load(), before * 0.76f);
            ++checked;
        }
    }
    // Without a minimum count the test would pass even if no block ever became silent.
    EXPECT_GE (checked, 6);
}

TEST_F (PreparedProcessorTest, NonFiniteSamplesAreZeroedInFirstTwoChannelsOnly)
{
    TavrinPlessaAudioProcessor clean;
    clean.prepareToPlay (48000.0, 512);

    auto buffer = makeTone (3, 512);
    buffer.setSample (2, 5, kNaN);
    buffer.setSample (2, 6, kInf);
    // Copied before the bad samples go into the first two channels, then given zeros at the same
    // two positions. If the processor replaces bad samples with zero before metering and
    // processing, both runs must agree bit for bit.
    auto reference = buffer;
    reference.setSample (0, 10, 0.0f);
    reference.setSample (1, 20, 0.0f);
    buffer.setSample (0, 10, kNaN);
    buffer.setSample (1, 20, -kInf);
    const auto thirdChannel = buffer;

    process (buffer);
    clean.processBlock (reference, midi);

    EXPECT_TRUE (std::isfinite (processor.inputLevel.load()));
    EXPECT_EQ (processor.inputLevel.load(), clean.inputLevel.load());
    EXPECT_EQ (processor.outputLevel.load(), clean.outputLevel.load());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), reference.getReadPointer (c), sizeof (float) * 512), 0)
            << "channel " << c;
    // Compared as bytes because this channel holds a NaN, which would fail an ordinary equality
    // check even when untouched.
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (2), thirdChannel.getReadPointer (2), sizeof (float) * 512), 0)
        << "third channel must be neither cleaned nor processed";
}

TEST_F (ProcessorTest, SupportsMatchingMonoOrStereoBusesOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    };
    // Two channels are not enough to qualify: the discrete pair is refused while stereo is
    // accepted. Input and output must also match, so mono to stereo fails.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },         { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },          { Set::stereo(), Set::mono(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },    { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
    // A layout without any buses must be refused too, which also guards against reading a first
    // bus that does not exist.
    EXPECT_FALSE (processor.checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));
}

TEST_F (ProcessorTest, MonoLayoutProcessesOneChannelInPlace)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout has to be changed before preparation, so that the processor is prepared for the
    // single channel it will receive.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (44100.0, 256);

    // Longer than the chain's latency, so the output carries the tone.
    auto buffer = makeTone (1, 12000, 44100.0);
    ASSERT_GT (buffer.getNumSamples(), processor.getLatencySamples() + 2000);
    process (buffer);
    // Stops at the first sample that is not finite, so one bad value does not produce thousands of
    // failures.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    EXPECT_GT (processor.outputLevel.load(), 0.0f);
}
