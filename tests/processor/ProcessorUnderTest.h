/*
 * Gives tests a small JUCE processor without an editor, built on one parameter tree and one
 * spectrum analyzer. Program calls and state calls from a host act on that same tree, so a chosen
 * preset, a restored block and a direct edit meet in the same values. The audio path reads them as
 * raw values, scales the buffer and passes the result to the analyzer, from which getSpectrum
 * collects the bands.
 */
#pragma once

// Stand-in for the plug-in processor while it is being written: the parameter set with the
// program and state operations wired exactly as the processor wires them.

#include "processor/ModePresets.h"
#include "processor/SpectrumAnalyzer.h"
#include "processor/StateValidation.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavrin::test
{

inline juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Float values sit on steps of 0.001 from 0 to 1, so 0.12345 is held as 0.123.
    const juce::NormalisableRange<float> range (0.0f, 1.0f, 0.001f);
    auto addFloat = [&] (const char* id, float def)
    { layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, id, range, def)); };
    addFloat ("PLESSA", 0.52f); addFloat ("BODY", 0.46f); addFloat ("AIR", 0.5f); addFloat ("MELODY", 0.75f);
    addFloat ("TUNE", 0.65f); addFloat ("HARMONY", 0.0f); addFloat ("MIX", 1.0f);
    // The position in the list is the raw value, 0 to 3. Saved states hold that index, so
    // reordering the names would change what an older state means.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "MODE", 1 }, "Mode",
                                                              juce::StringArray { "Smooth Lift", "Vocal Glow", "Body Punch", "Air Max" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "BYPASS", 1 }, "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "KEY", 1 }, "Musical Key",
                                                              juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "SCALE", 1 }, "Musical Scale",
                                                              juce::StringArray { "Chromatic", "Major", "Natural Minor", "Dorian", "Minor Pentatonic" }, 0));
    addFloat ("DETAIL", 0.35f); addFloat ("HUMANIZE", 0.45f); addFloat ("SMOOTH", 0.25f);
    return layout;
}

class ProcessorUnderTest : public juce::AudioProcessor
{
public:
    // The preset is written as parameter values once the tree exists. The layout's defaults stay
    // as they were, so AIR starts at 0.58 with a default of 0.5.
    ProcessorUnderTest() : parameterTree (*this, nullptr, "Parameters", makeLayout()) { applyModePreset (parameterTree, defaultVocalMode); }
    const juce::String getName() const override { return "Test"; }
    // The rate is stored before the reset is requested, so whoever sees the request finds the new
    // rate already there.
    void prepareToPlay (double rate, int) override { analyzer.analyzerSampleRate.exchange (rate); analyzer.analyzerResetRequested.exchange (true); }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The three factors multiply. With MIX 1, BODY 0.46 and MODE 1 they are 0.4, 0.238 and
        // 0.4, a gain of about 0.038.
        for (auto* id : { "MIX", "BODY", "MODE" })
            buffer.applyGain (parameterTree.getRawParameterValue (id)->load() * 0.3f + 0.1f);
        analyzer.pushToAnalyzer (buffer);
    }
    void getSpectrum (SpectrumBands& bands) noexcept { analyzer.getSpectrum (bands); }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return numVocalModes; }
    // No program index is stored: MODE is the only record, so automating MODE also moves the
    // current program.
    int getCurrentProgram() override { return vocalModeFromRawValue (parameterTree.getRawParameterValue ("MODE")->load()); }
    void setCurrentProgram (int index) override { applyModePreset (parameterTree, index); }
    const juce::String getProgramName (int index) override { return getVocalModeName (index); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override { writeStateBlock (parameterTree, destData); }
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        restoreStateBlock (parameterTree, data, sizeInBytes);
    }

    juce::AudioProcessorValueTreeState parameterTree;
    SpectrumAnalyzer analyzer;
};

} // namespace tavrin::test
