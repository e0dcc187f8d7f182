#pragma once

#include "dsp/VocalChain.h"
#include "processor/SpectrumAnalyzer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace tavrin
{

/** The framework-facing processor of both deliverables: parameters in, vocal chain over the block,
    read-outs and display analysis out. */
class TavrinPlessaAudioProcessor : public juce::AudioProcessor
{
public:
    TavrinPlessaAudioProcessor();
    ~TavrinPlessaAudioProcessor() override;

    /** "Tavrin Plessa". */
    const juce::String getName() const override;

    /** Sanitises rate and block size, prepares the chain, reports its latency, zeroes the read-outs. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Keeps the chain's buffers until destruction. */
    void releaseResources() override;

    /** Hands the parameters to the chain once, runs it in chunks of at most maxBlockSize, publishes read-outs. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** Runs processBlock with the chain bypassed for this block only. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    /** Latency in seconds plus 0.15 s of decay. */
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;

    /** The BYPASS parameter, which hosts use as the plug-in's bypass switch. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // Programs: one per vocal mode, the current one being MODE's; choosing one writes the mode's
    // preset values, then MODE. Their names are the mode names and cannot be changed.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Saved state: the parameter tree.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Stereo in and out, or mono in and out. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Drains the display analysis and fills the 56 smoothed spectrum bands. Message thread only. */
    void getSpectrum (SpectrumBands& bands) noexcept;

    /** The chain, for read-only inspection (tests, diagnostics). */
    const VocalChain& getVocalChain() const noexcept { return vocalChain; }

    /** The 14 parameters; the editor reads and writes through it. */
    juce::AudioProcessorValueTreeState parameterTree;

private:
    VocalChain vocalChain;
    bool isPrepared = false;
    int32_t maxBlockSize = 512;

public:
    /** Smoothed input meter value 0..1, measured after non-finite samples were zeroed. */
    std::atomic<float> inputLevel { 0.0f };
    /** Smoothed meter value 0..1 of the processed block. */
    std::atomic<float> outputLevel { 0.0f };
    /** The tone stage's activity 0..1 after the block. */
    std::atomic<float> dynamicsActivity { 0.0f };
    /** Detected pitch in Hz while the detector is confident (above 0.7), else 0. */
    std::atomic<float> detectedPitchHz { 0.0f };
    /** The pitch detector's confidence 0..1. */
    std::atomic<float> pitchConfidence { 0.0f };

private:
    /** The display analysis: sample queue, rings, transform and bands. */
    SpectrumAnalyzer spectrumAnalyzer;

public:
    /** Asks the next getSpectrum to start afresh; set by prepareToPlay and by each new editor. */
    std::atomic<bool>& analyzerResetRequested = spectrumAnalyzer.analyzerResetRequested;
    /** Sample rate that places the spectrum bands; written by prepareToPlay. */
    std::atomic<double>& analyzerSampleRate = spectrumAnalyzer.analyzerSampleRate;

private:
    /** Queues the processed block's end for the display analysis (audio thread; lock- and allocation-free). */
    void pushToAnalyzer (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Reads every raw parameter value once and stores the converted controls into the chain. */
    void handParametersToChain() noexcept;

    std::atomic<double> latencySeconds { 0.0 };
    bool hostBypassActive = false;

    // Raw values of the parameter tree, looked up once in the constructor.
    struct RawParameters
    {
        std::atomic<float>* plessa = nullptr;
        std::atomic<float>* body = nullptr;
        std::atomic<float>* air = nullptr;
        std::atomic<float>* melody = nullptr;
        std::atomic<float>* tune = nullptr;
        std::atomic<float>* harmony = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* key = nullptr;
        std::atomic<float>* scale = nullptr;
        std::atomic<float>* detail = nullptr;
        std::atomic<float>* humanize = nullptr;
        std::atomic<float>* smooth = nullptr;
    };
    RawParameters raw;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinPlessaAudioProcessor)
};

/** Published pitch: the detector's frequency when its confidence is above 0.7 (strictly), else 0. */
float gatedPitchHz (float frequencyHz, float confidence) noexcept;

} // namespace tavrin

/** Entry point of JUCE's plug-in clients: a new processor, owned by the caller. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
