#pragma once

#include "dsp/PitchShifter.h"
#include "dsp/SampleDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace tavrin
{

/** Placeholder for the pitch detector: reports unvoiced until the real one lands. */
struct PitchDetector
{
    float frequencyHz = 0.0f;
    float confidence = 0.0f;
};

/** Pitch correction towards a key and scale, plus the harmony voice, at the base rate. */
class PitchStage
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    PitchShifter correctionStretch { 71821 };
    PitchShifter harmonyStretch { 11839 };
    PitchDetector detector;

    double sampleRate = 48000.0;
    int32_t pitchLatency = 0;
    int32_t harmonyMode = 1;
    int32_t key = 0;
    int32_t scale = 0;
    float melodyTarget = 0.75f, tuneTarget = 0.65f, harmonyTarget = 0.0f;
    float melodyCurrent = 0.75f, tuneCurrent = 0.65f, harmonyCurrent = 0.0f;
    float humanizeTarget = 0.0f, humanizeCurrent = 0.0f;
    bool snapPending = true;
};

} // namespace tavrin
