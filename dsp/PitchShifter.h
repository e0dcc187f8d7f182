#pragma once

#include <cstdint>

namespace tavrin
{

/** Streaming short-time-Fourier pitch transposer with formant compensation.
    Fixed delay of inputLatency() + outputLatency() samples; 64 samples in and out per call. */
class PitchShifter
{
public:
    /** The seed fixes the random initial synthesis phases, so runs repeat bit for bit. */
    explicit PitchShifter (uint32_t seed);
    ~PitchShifter();

    PitchShifter (const PitchShifter&) = delete;
    PitchShifter& operator= (const PitchShifter&) = delete;

    /** Window of blockSamples, hop of intervalSamples; plans the transforms and allocates. */
    void configure (int channels, int blockSamples, int intervalSamples, bool splitComputation);

    /** Distance from the newest input sample to the centre of the frame being analysed. */
    int inputLatency() const noexcept;
    /** Remaining delay from the analysed frame's centre to the output. */
    int outputLatency() const noexcept;

    /** Frequency multiplier applied from the next process call; tonalityLimit 0 means no limit. */
    void setTransposeFactor (float factor, float tonalityLimit = 0.0f) noexcept;
    /** Formant shift factor (1 keeps them) and whether formants are compensated for the transposition. */
    void setFormantFactor (float factor, bool compensate) noexcept;
    /** Fundamental frequency as a fraction of the sample rate, used to size the envelope smoothing. */
    void setFormantBase (float baseFrequency) noexcept;

    /** Clears all signal state; allocates nothing. */
    void reset() noexcept;

    /** Reads inputSamples per channel and writes as many transposed samples. */
    void process (const float* const* inputs, int inputSamples, float* const* outputs, int outputSamples) noexcept;

private:
    uint32_t seed;
    int channelCount = 0;
};

} // namespace tavrin
