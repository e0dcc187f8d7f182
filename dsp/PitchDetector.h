#pragma once

#include "dsp/TptLowPass.h"

#include <array>
#include <cstdint>

namespace tavrin
{

/** Fundamental-frequency estimator for the lead vocal: DC block, low-pass, decimation to about
    12 kHz, cumulative-mean-normalised difference every 4 ms, 59-1120 Hz, median of three notes. */
class PitchDetector
{
public:
    /** Size of the decimated ring and of the linear analysis copy. */
    static constexpr int32_t ringSize = 2048;
    /** Room for the difference function: lags 0 to the longest lag (at most 255). */
    static constexpr int32_t differenceSize = 257;
    /** Estimates the note median is taken over. */
    static constexpr int32_t medianLength = 3;

    /** Configures the detector for a sample rate (bad rates give 44100) and clears it. */
    void prepare (double rate);

    /** Takes one sanitised full-rate sample; runs an analysis when one is due. */
    void pushSample (float x) noexcept
    {
        float y = dcPole * dcLastOutput + (x - dcLastInput);
        dcLastInput = x;
        dcLastOutput = y;
        y = lowPass[1].processSample (lowPass[0].processSample (y));
        if (++decimationCounter >= decimationFactor)
            storeDecimated (y);
    }

    /** One estimate from the newest neededSamples decimated values. */
    void analyse() noexcept;

    /** Clears all running state; the configuration stays. */
    void reset() noexcept;

    /** Circular store of the filtered, decimated analysis signal. */
    std::array<float, ringSize> decimatedRing {};
    /** The newest neededSamples ring values, oldest first, rebuilt by each analysis. */
    std::array<float, ringSize> analysisBuffer {};
    /** Normalised difference for lags 0 to maxLag; an analysis computes the lags up to the last one its search needs,
        and the lags beyond keep older values. */
    std::array<float, differenceSize> difference {};
    /** Ring of the last accepted note estimates (fractional MIDI notes). */
    std::array<float, medianLength> recentNotes {};
    /** Two low-passes in series at the full rate, ahead of decimation (JUCE's state-variable TPT filter). */
    std::array<TptLowPass, 2> lowPass;

    /** The full input rate. */
    double sampleRate = 48000.0;
    /** Rate of the decimated signal. */
    double analysisRate = 12000.0;
    /** Next write index of decimatedRing. */
    int32_t writePosition = 0;
    /** Valid values in decimatedRing, saturating at its size. */
    int32_t fillCount = 0;
    /** Full-rate samples per stored value. */
    int32_t decimationFactor = 4;
    /** Full-rate samples since the last stored value. */
    int32_t decimationCounter = 0;
    /** Difference window length in decimated samples. */
    int32_t windowLength = 384;
    /** Longest lag. */
    int32_t maxLag = 200;
    /** Shortest lag searched. */
    int32_t minLag = 10;
    /** Decimated samples one analysis uses. */
    int32_t neededSamples = 586;
    /** Decimated samples between analyses. */
    int32_t hopSize = 48;
    /** Decimated samples since the last analysis. */
    int32_t hopCounter = 0;
    /** Valid entries of recentNotes. */
    int32_t noteCount = 0;
    /** Next write index of recentNotes. */
    int32_t notePosition = 0;
    /** Latest reported frequency in Hz; 0 means unvoiced. */
    float frequencyHz = 0.0f;
    /** Latest confidence 0 to 1; 0 when unvoiced. */
    float confidence = 0.0f;
    /** DC-blocker pole (35 Hz). */
    float dcPole = 0.995f;
    /** Previous DC-blocker input. */
    float dcLastInput = 0.0f;
    /** Previous DC-blocker output. */
    float dcLastOutput = 0.0f;

private:
    void storeDecimated (float y) noexcept;
    void setUnvoiced() noexcept;
};

} // namespace tavrin
