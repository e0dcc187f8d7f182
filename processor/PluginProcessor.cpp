/*
 * Connects the host to the vocal chain. The constructor builds the parameter tree and keeps
 * pointers to its raw values; on each block processBlock reads them through handParametersToChain,
 * runs the chain in place and publishes meter, pitch and activity readings. prepareToPlay has to
 * come first, because processBlock returns early until isPrepared is set. Programs and saved state
 * touch only the parameter tree, so they reach the sound with the next block that is processed.
 */
#include "processor/PluginProcessor.h"

#include "dsp/ControlLaws.h"
#include "dsp/Sanitize.h"
#include "dsp/ScaleQuantiser.h"
#include "editor/PluginEditor.h"
#include "processor/MeterLevel.h"
#include "processor/ModePresets.h"
#include "processor/ParameterLayout.h"
#include "processor/StateValidation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrin
{

namespace
{
constexpr const char* pluginName = "Tavrin Plessa";
constexpr const char* parameterTreeType = "Parameters";
constexpr int minimumBlockSize = 32;
constexpr double tailBeyondLatencySeconds = 0.15;
constexpr float pitchConfidenceGate = 0.7f;
constexpr float bypassThreshold = 0.5f;
constexpr int highestKey = static_cast<int> (keyNames.size()) - 1;
constexpr int highestScale = static_cast<int> (scaleMasks.size()) - 1;
static_assert (scaleNames.size() == scaleMasks.size(), "one SCALE choice per scale mask");

// Meter ballistics per block: fast rise, slower fall.
constexpr float inputRise = 0.72f, inputFall = 0.13f;
constexpr float outputRise = 0.82f, outputFall = 0.24f;

/** Clamps a raw choice value to 0..highest and rounds half away from zero; non-finite gives fallback. */
int choiceFromRaw (float rawValue, int highest, int fallback) noexcept
{
    // Clamping would not remove a NaN, and converting one to int is undefined. Infinities also
    // take the fallback, not the nearest end of the range.
    if (! std::isfinite (rawValue))
        return fallback;
    // With highest = 4, a raw 2.5 gives 3, 7 gives 4 and -1 gives 0.
    const float clamped = std::clamp (rawValue, 0.0f, static_cast<float> (highest));
    // Half away from zero, as roundf: for a non-negative float, adding 0.5 in double is exact.
    return static_cast<int> (static_cast<double> (clamped) + 0.5);
}

/** Sets every infinite or NaN sample to 0. Tests the exponent bits (all ones for both), which
    the compiler turns into vector code, unlike a call of isfinite per sample. */
void zeroNonFiniteSamples (float* data, int numSamples) noexcept
{
    constexpr uint32_t exponentMask = 0x7f800000u;
    for (int i = 0; i < numSamples; ++i)
    {
        uint32_t bits;
        // Copying the bytes reads the bit pattern without breaking the aliasing rules. 1.0f is
        // 0x3f800000, which lacks the top exponent bit and is kept; infinity is 0x7f800000 and
        // becomes 0.
        std::memcpy (&bits, data + i, sizeof (bits));
        data[i] = (bits & exponentMask) == exponentMask ? 0.0f : data[i];
    }
}

/** Smooths a published meter level one block towards a new meter value. */
float smoothLevel (float previous, float meter, float rise, float fall) noexcept
{
    const float k = meter > previous ? rise : fall;
    // Moves a fixed share of the remaining distance per call. With the input factors, 0.5 and a
    // meter of 1 give 0.5 + 0.5 * 0.72 = 0.86; a following meter of 0 gives 0.86 - 0.86 * 0.13 =
    // 0.7482.
    return previous + (clamp01 (meter) - previous) * k;
}
} // namespace

float gatedPitchHz (float frequencyHz, float confidence) noexcept
{
    // The comparison is strict, so a confidence of exactly the gate value gives 0 Hz, and so does
    // a NaN confidence.
    return confidence > pitchConfidenceGate ? frequencyHz : 0.0f;
}

TavrinPlessaAudioProcessor::TavrinPlessaAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, juce::Identifier (parameterTreeType), createParameterLayout())
{
    // These pointers last as long as the tree and spare the audio code a lookup by name. Each
    // identifier must exist in the layout: the tree returns null for an unknown one, and
    // handParametersToChain dereferences them unchecked.
    raw.plessa = parameterTree.getRawParameterValue (ParameterId::plessa);
    raw.body = parameterTree.getRawParameterValue (ParameterId::body);
    raw.air = parameterTree.getRawParameterValue (ParameterId::air);
    raw.melody = parameterTree.getRawParameterValue (ParameterId::melody);
    raw.tune = parameterTree.getRawParameterValue (ParameterId::tune);
    raw.harmony = parameterTree.getRawParameterValue (ParameterId::harmony);
    raw.mix = parameterTree.getRawParameterValue (ParameterId::mix);
    raw.mode = parameterTree.getRawParameterValue (ParameterId::mode);
    raw.bypass = parameterTree.getRawParameterValue (ParameterId::bypass);
    raw.key = parameterTree.getRawParameterValue (ParameterId::key);
    raw.scale = parameterTree.getRawParameterValue (ParameterId::scale);
    raw.detail = parameterTree.getRawParameterValue (ParameterId::detail);
    raw.humanize = parameterTree.getRawParameterValue (ParameterId::humanize);
    raw.smooth = parameterTree.getRawParameterValue (ParameterId::smooth);

    // A new processor starts in "Vocal Glow": the same ten gestures as choosing that program.
    applyModePreset (parameterTree, defaultVocalMode);
}

TavrinPlessaAudioProcessor::~TavrinPlessaAudioProcessor() = default;

const juce::String TavrinPlessaAudioProcessor::getName() const
{
    return pluginName;
}

void TavrinPlessaAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double rate = sanitizeSampleRate (sampleRate);

    analyzerSampleRate.exchange (rate);
    // Requested after the rate is stored, so that code acting on the request finds the new rate in
    // place.
    analyzerResetRequested.exchange (true);

    // The lower bound also keeps the step of the chunk loop in processBlock above zero when a host
    // announces a size of 0.
    maxBlockSize = std::max (minimumBlockSize, maximumExpectedSamplesPerBlock);

    vocalChain.prepare (rate, maxBlockSize);
    setLatencySamples (vocalChain.totalLatency);
    latencySeconds.exchange (static_cast<double> (vocalChain.totalLatency) / rate);
    isPrepared = true;

    // smoothLevel continues from the stored level, so without this the meters would start from the
    // previous run's reading.
    inputLevel.exchange (0.0f);
    outputLevel.exchange (0.0f);
    dynamicsActivity.exchange (0.0f);
    detectedPitchHz.exchange (0.0f);
    pitchConfidence.exchange (0.0f);
}

// Frees nothing and leaves isPrepared set; what prepareToPlay set up stays until it runs again.
void TavrinPlessaAudioProcessor::releaseResources() {}

// Called once per host block, ahead of the chunk loop, so all chunks of a block share the same
// parameter values.
void TavrinPlessaAudioProcessor::handParametersToChain() noexcept
{
    auto& chain = vocalChain;
    auto& pitch = chain.pitchStage;
    auto& tone = chain.toneStage;

    const float bypassRaw = raw.bypass->load();
    chain.bypass = hostBypassActive || bypassRaw > bypassThreshold; // NaN compares false: not bypassed

    // A non-finite SCALE or KEY falls back to index 0, Chromatic or C, whereas MODE below falls
    // back to defaultVocalMode.
    const int scale = choiceFromRaw (raw.scale->load(), highestScale, 0);
    const int key = choiceFromRaw (raw.key->load(), highestKey, 0);
    pitch.key = key;
    pitch.scale = scale;

    const int mode = choiceFromRaw (raw.mode->load(), numVocalModes - 1, defaultVocalMode);

    const float smooth = clamp01 (raw.smooth->load());
    const float humanize = clamp01 (raw.humanize->load());
    const float detail = clamp01 (raw.detail->load());
    tone.detailTarget = detail;
    tone.smoothTarget = smooth;
    pitch.humanizeTarget = humanize;

    // The snap copies must precede setParameters, which clears both flags.
    if (pitch.snapPending)
        pitch.humanizeCurrent = humanize;
    // Making current equal to target leaves no difference to smooth away. The tone values follow
    // the chain's flag; humanize follows the pitch stage's own.
    if (chain.snapPending)
    {
        tone.detailCurrent = detail;
        tone.smoothCurrent = smooth;
    }

    chain.setParameters (raw.plessa->load(), raw.body->load(), raw.air->load(), raw.melody->load(),
                         raw.tune->load(), raw.harmony->load(), raw.mix->load(), mode);
}

void TavrinPlessaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Flushes denormals to zero for this call, since decaying signals can reach such tiny values
    // and slow the arithmetic sharply.
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels <= 0 || numSamples <= 0 || ! isPrepared)
        return;

    // Output channels without a matching input may hold leftover data. The bound on numChannels
    // keeps the loop inside a buffer with fewer channels than the bus layout.
    for (int c = getTotalNumInputChannels(); c < std::min (getTotalNumOutputChannels(), numChannels); ++c)
        buffer.clear (c, 0, numSamples);

    const int chainChannels = std::min (2, numChannels);
    // Has to precede metering and the chain: one NaN sample would turn the meter's whole sum of
    // squares into NaN.
    for (int c = 0; c < chainChannels; ++c)
        zeroNonFiniteSamples (buffer.getWritePointer (c), numSamples);

    // Taken here because the chain overwrites the buffer with its output.
    const float inMeter = computeMeterLevel (buffer);

    handParametersToChain();

    // A host may send more samples than it announced, so the block is cut to the prepared size:
    // 1200 samples with maxBlockSize 512 run as 512, 512 and 176.
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const int n = std::min (numSamples - start, maxBlockSize);
        // In mono the second pointer stays null; the view is given a channel count of 1 and does
        // not use it.
        float* channels[2] = { nullptr, nullptr };
        for (int c = 0; c < chainChannels; ++c)
            channels[c] = buffer.getWritePointer (c, start);
        // Refers to the block's own memory; the two pointers live inside the view, nothing is allocated.
        juce::AudioBuffer<float> view (channels, chainChannels, n);
        vocalChain.process (view);
    }

    // Read after the loop, so the published values are those left by the last chunk.
    const auto& detector = vocalChain.pitchStage.detector;
    dynamicsActivity.exchange (vocalChain.toneStage.activity);
    detectedPitchHz.exchange (gatedPitchHz (detector.frequencyHz, detector.confidence));
    pitchConfidence.exchange (detector.confidence);

    pushToAnalyzer (buffer);

    const float outMeter = computeMeterLevel (buffer);
    inputLevel.exchange (smoothLevel (inputLevel.load(), inMeter, inputRise, inputFall));
    outputLevel.exchange (smoothLevel (outputLevel.load(), outMeter, outputRise, outputFall));
}

void TavrinPlessaAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer,
                                                        juce::MidiBuffer& midiMessages)
{
    // The block still runs through the chain, with its bypass flag set by handParametersToChain.
    // Clearing the member afterwards lets the next ordinary block follow BYPASS again.
    hostBypassActive = true;
    processBlock (buffer, midiMessages);
    hostBypassActive = false;
}

void TavrinPlessaAudioProcessor::pushToAnalyzer (const juce::AudioBuffer<float>& buffer) noexcept
{
    spectrumAnalyzer.pushToAnalyzer (buffer);
}

void TavrinPlessaAudioProcessor::getSpectrum (SpectrumBands& bands) noexcept
{
    spectrumAnalyzer.getSpectrum (bands);
}

double TavrinPlessaAudioProcessor::getTailLengthSeconds() const
{
    // A latency of 480 samples at 48 kHz gives 0.01 + 0.15 = 0.16 s.
    return latencySeconds.load() + tailBeyondLatencySeconds;
}

bool TavrinPlessaAudioProcessor::acceptsMidi() const
{
    return false;
}

bool TavrinPlessaAudioProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorParameter* TavrinPlessaAudioProcessor::getBypassParameter() const
{
    // Lets the host's own bypass control operate BYPASS.
    return parameterTree.getParameter (ParameterId::bypass);
}

juce::AudioProcessorEditor* TavrinPlessaAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new TavrinPlessaAudioProcessorEditor (*this);
}

bool TavrinPlessaAudioProcessor::hasEditor() const
{
    return true;
}

int TavrinPlessaAudioProcessor::getNumPrograms()
{
    return numVocalModes;
}

int TavrinPlessaAudioProcessor::getCurrentProgram()
{
    // No program number is stored: it follows MODE, so automating MODE changes it, while editing
    // BODY does not.
    return vocalModeFromRawValue (raw.mode->load());
}

void TavrinPlessaAudioProcessor::setCurrentProgram (int index)
{
    applyModePreset (parameterTree, index);
}

const juce::String TavrinPlessaAudioProcessor::getProgramName (int index)
{
    return getVocalModeName (index);
}

void TavrinPlessaAudioProcessor::changeProgramName (int, const juce::String&) {}

void TavrinPlessaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeStateBlock (parameterTree, destData);
}

void TavrinPlessaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreStateBlock (parameterTree, data, sizeInBytes);
}

bool TavrinPlessaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    // Mono to stereo and stereo to mono are refused. The two accepted layouts fit the two channel
    // pointers in processBlock.
    return input == output
           && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

} // namespace tavrin

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plugin wrapper that calls this owns the processor and deletes it.
    return new tavrin::TavrinPlessaAudioProcessor();
}
