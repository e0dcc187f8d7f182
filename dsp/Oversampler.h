#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace tavrin
{

/** Four times oversampling of the chain's two channels: two 2x half-band stages of polyphase IIR
    allpass filters at JUCE's maximum-quality design, with the integer-latency fractional delay.
    The output is juce::dsp::Oversampling<float> (2, 2, filterHalfBandPolyphaseIIR, true, true)'s
    bit for bit; both channels run side by side in one register. */
class Oversampler
{
public:
    static constexpr int factor = 4;

    /** Designs the filters and sizes the buffers for blocks up to maximumBlockSize (allocates), then resets. */
    void prepare (int maximumBlockSize);

    /** Clears every filter state and the fractional delay; allocates nothing. */
    void reset() noexcept;

    /** Samples out per sample in. */
    size_t getOversamplingFactor() const noexcept { return factor; }

    /** Latency at the base rate, an integer: the filters' group delay plus the fractional delay. */
    float getLatencyInSamples() const noexcept { return uncompensatedLatency + fractionalDelay; }

    /** Upsamples the two-channel block into four times as many samples and returns them (the last
        stage's buffer, to be processed in place). */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    /** Downsamples what processSamplesUp returned (after processing) into output, of the length handed up. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    /** One 2x stage: allpass coefficients of the direct path, then of the delayed path, each way. */
    struct HalfBandStage
    {
        void design (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);
        void upsample (const float* inLeft, const float* inRight, size_t n) noexcept;
        void downsample (const float* inLeft, const float* inRight, float* outLeft, float* outRight, size_t n) noexcept;

        std::vector<float> up, down;    ///< alpha of every allpass, direct path first
        int upDirect = 0, downDirect = 0; ///< allpasses on the direct path
        std::vector<float> upState, downState; ///< two channels interleaved, one pair per allpass
        float delayLeft = 0.0f, delayRight = 0.0f; ///< the delayed path's last output, downsampling
        float latency = 0.0f;           ///< at this stage's input rate
        juce::AudioBuffer<float> buffer; ///< this stage's output when upsampling
    };

    /** juce::dsp::DelayLine<float, Thiran> (8)'s fractional delay, both channels side by side: a
        ring of 9 pairs read delayInt and delayInt + 1 behind, through a first-order allpass. */
    struct ThiranDelay
    {
        void setDelay (float delayInSamples) noexcept;
        void reset() noexcept;
        void process (float* left, float* right, size_t n) noexcept;

        static constexpr int size = 9; ///< DelayLine's ring for a largest delay of 8
        float ringLeft[size] {}, ringRight[size] {};
        float lastLeft = 0.0f, lastRight = 0.0f; ///< the allpass's previous output
        int position = 0; ///< write and read position, moving down the ring together
        int delayInt = 0;
        float delayFrac = 0.0f, alpha = 0.0f;
    };

    HalfBandStage stages[2];
    ThiranDelay delay;
    float uncompensatedLatency = 0.0f;
    float fractionalDelay = 0.0f;
};

} // namespace tavrin
