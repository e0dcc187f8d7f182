#pragma once

#include "dsp/LookaheadLimiter.h"
#include "dsp/Oversampler.h"
#include "dsp/PitchStage.h"
#include "dsp/SampleDelay.h"
#include "dsp/ToneStage.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>

namespace tavrin
{

/** The signal path: pitch stage, 4x oversampled tone stage, lookahead limiter,
    latency-aligned dry path, smoothed dry/wet blend and bypass fade. */
class VocalChain
{
public:
    VocalChain() = default;
    VocalChain (const VocalChain&) = delete;
    VocalChain& operator= (const VocalChain&) = delete;

    /** Sizes everything for the rate and largest block (audio stopped; allocates), then resets. */
    void prepare (double rate, int maximumBlockSize);

    /** Clears all signal state and snaps every smoothed value to its target on the next hand-over. */
    void reset();

    /** Hands over the eight controls that travel as arguments; they are clamped here. */
    void setParameters (float plessa, float body, float air, float melody, float tune,
                        float harmony, float mix, int mode) noexcept;

    /** Processes the view in place; mono views feed both chain channels. */
    void process (juce::AudioBuffer<float>& view) noexcept;

    PitchStage pitchStage;
    ToneStage toneStage;
    LookaheadLimiter limiter;

    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    int32_t blockSize = 512;
    int32_t totalLatency = 0;
    int32_t mode = 1;

    std::unique_ptr<Oversampler> oversampler;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> dryBuffer;
    SampleDelay dryDelays[2];

    float mixTarget = 1.0f;
    double mixCurrent = 1.0;
    float mixGlide = 0.001f;
    bool snapPending = true;
    bool bypass = false;

private:
    void processSubBlock (juce::AudioBuffer<float>& view, int start, int n) noexcept;

    /** The limited wet signal blended with the delayed dry one by the smoothed MIX into the view. */
    void blend (juce::AudioBuffer<float>& view, int start, int n) noexcept;
};

} // namespace tavrin
