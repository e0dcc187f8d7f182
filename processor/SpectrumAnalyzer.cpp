/*
 * Turns processed audio into 56 smoothed band values for display. The audio thread copies the end
 * of each block into a queue; the message thread drains that queue into two rings, recomputes the
 * power per bin from them and reads each band off it. The threads share just the queue and two
 * atomics, for the reset request and the sample rate, so the rings, power and bands need no lock.
 * Band values carry over from one call to the next, which makes the smoothing depend on how often
 * the spectrum is fetched.
 */
#include "processor/SpectrumAnalyzer.h"

#include "dsp/Sanitize.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
/** Lowest band's frequency. */
constexpr float lowestBandHz = 45.0f;
/** Highest band's frequency, unless 0.45 times the sample rate is lower. */
constexpr float highestBandHz = 18000.0f;
/** Share of the sample rate the highest band may reach. */
constexpr float highestBandShareOfRate = 0.45f;
/** 2^-9: scales a full-scale sine at a bin centre, through the Hann window, to about 1. */
constexpr float amplitudeScale = 1.0f / 512.0f;
/** Keeps log10 finite for silence. */
constexpr float levelFloorOffset = 0.000001f;
/** Lowest level the dB conversion gives. */
constexpr float minimumLevelDb = -100.0f;
/** Display scale: band value 0 at -66 dB, 1 at -12 dB. */
constexpr float displayFloorDb = -66.0f;
constexpr float displayRangeDb = 54.0f;
/** Band smoothing per call: fast rise, slow fall. */
constexpr float riseCoefficient = 0.45f;
// Applied per call, not per second: a band at 1 with target 0 reaches 0.88, then 0.77, and about
// 0.46 after six calls.
constexpr float fallCoefficient = 0.12f;
} // namespace

SpectrumAnalyzer::SpectrumAnalyzer()
{
    for (int i = 0; i < fftSize; ++i)
        analyzerWindow[(size_t) i] = 0.5f - std::cos ((float) i * juce::MathConstants<float>::twoPi / (float) (fftSize - 1)) * 0.5f;
}

// At 48000 Hz the top is 18000 Hz, so band 0 lies at bin 1.92 and band 55 at bin 768. The rate
// must be above zero, since it divides.
float SpectrumAnalyzer::bandBinPosition (int band, float rate) noexcept
{
    const auto base = std::min (rate * highestBandShareOfRate, highestBandHz) / lowestBandHz;
    const auto position = std::pow (base, (float) band / (float) (numSpectrumBands - 1)) * lowestBandHz * (float) fftSize / rate;
    return juce::jlimit (0.0f, (float) (numBins - 1), position);
}

void SpectrumAnalyzer::pushToAnalyzer (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto n = std::min (analyzerFifo.getFreeSpace(), numSamples);

    // Covers a full queue and an empty block, and keeps getReadPointer from being asked for a
    // channel that does not exist.
    if (n <= 0 || numChannels <= 0)
        return;

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // The free region may wrap: 512 samples starting at slot 8000 split into 192 there and 320
    // from slot 0.
    analyzerFifo.prepareToWrite (n, start1, size1, start2, size2);

    const float* sources[2] = { buffer.getReadPointer (0), buffer.getReadPointer (std::min (1, numChannels - 1)) };
    const auto first = numSamples - n; // the newest n samples of the block

    for (size_t channel = 0; channel < 2; ++channel)
    {
        auto* queue = analyzerFifoData[channel].data();

        if (size1 > 0)
            std::copy (sources[channel] + first, sources[channel] + first + size1, queue + start1);

        if (size2 > 0)
            std::copy (sources[channel] + first + size1, sources[channel] + first + size1 + size2, queue + start2);
    }

    // Must follow the copies, because it makes the slots visible to the reader.
    analyzerFifo.finishedWrite (size1 + size2);
}

// Called once per contiguous queue segment, so just the ring index wraps. Both channels share that
// index and stay aligned; when more than 2048 samples arrive, the oldest are overwritten.
void SpectrumAnalyzer::readAnalyzerFifo (int start, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto position = (size_t) (start + i);
        analyzerRings[0][(size_t) ringWriteIndex] = sanitizeSample (analyzerFifoData[0][position]);
        analyzerRings[1][(size_t) ringWriteIndex] = sanitizeSample (analyzerFifoData[1][position]);
        ringWriteIndex = (ringWriteIndex + 1) % fftSize;
    }
}

void SpectrumAnalyzer::computePower() noexcept
{
    std::fill (analyzerPower.begin(), analyzerPower.end(), 0.0f);

    for (const auto& ring : analyzerRings)
    {
        // The transform works in place, so the buffer still holds the previous result, and the
        // windowed samples refill just its first half.
        std::fill (analyzerFftData.begin(), analyzerFftData.end(), 0.0f);

        // The oldest sample meets the window's first value.
        for (int i = 0; i < fftSize; ++i)
            analyzerFftData[(size_t) i] = ring[(size_t) ((ringWriteIndex + i) % fftSize)] * analyzerWindow[(size_t) i];

        analyzerFft.performFrequencyOnlyForwardTransform (analyzerFftData.data(), true);

        // Half of each channel's square gives the mean: magnitudes 512 and 0 yield 131072, which
        // later reads as amplitude 0.71.
        for (size_t k = 0; k < (size_t) numBins; ++k)
            analyzerPower[k] += (analyzerFftData[k] * 0.5f) * analyzerFftData[k];
    }
}

void SpectrumAnalyzer::getSpectrum (SpectrumBands& bands) noexcept
{
    // The exchange takes the request and clears it in one step, so one made during this call is
    // served by the next.
    if (analyzerResetRequested.exchange (false))
    {
        for (auto& ring : analyzerRings)
            ring.fill (0.0f);

        analyzerPower.fill (0.0f);
        analyzerBands.fill (0.0f);
        ringWriteIndex = 0;
        ringFill = 0;

        // Discards by advancing the read side only, so a push in progress is never disturbed.
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        analyzerFifo.prepareToRead (analyzerFifo.getNumReady(), start1, size1, start2, size2);
        analyzerFifo.finishedRead (size1 + size2);
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    analyzerFifo.prepareToRead (analyzerFifo.getNumReady(), start1, size1, start2, size2);
    readAnalyzerFifo (start1, size1);
    readAnalyzerFifo (start2, size2);
    // Releases the slots after they are copied; earlier, the audio thread could overwrite them
    // while they are read.
    analyzerFifo.finishedRead (size1 + size2);

    const auto drained = size1 + size2;
    ringFill = std::min (ringFill + drained, fftSize);

    // Until 2048 samples have arrived since a reset, the power stays zero and the bands aim at 0.
    if (drained > 0 && ringFill == fftSize)
        computePower();

    const auto rate = (float) analyzerSampleRate.load();

    for (int i = 0; i < numSpectrumBands; ++i)
    {
        const auto position = bandBinPosition (i, rate);

        float amplitude = 0.0f;

        // Without new samples the amplitude stays 0, so the bands fall gradually instead of
        // freezing on the last power.
        if (drained > 0)
        {
            const auto k = (int) position;
            const auto next = std::min (k + 1, numBins - 1);
            // Interpolates between neighbouring bins: position 1.92 takes 8% of bin 1 and 92% of
            // bin 2.
            auto power = analyzerPower[(size_t) k] + (analyzerPower[(size_t) next] - analyzerPower[(size_t) k]) * (position - (float) k);
            power = std::max (power, 0.0f);
            amplitude = std::sqrt (power) * amplitudeScale;
        }

        const auto levelDb = std::max (20.0f * std::log10 (amplitude + levelFloorOffset), minimumLevelDb);
        // An amplitude of 0.01 is -40 dB, giving 26 / 54, about 0.48.
        const auto target = juce::jlimit (0.0f, 1.0f, (levelDb - displayFloorDb) / displayRangeDb);
        auto& band = analyzerBands[(size_t) i];
        band = band + (target - band) * (target > band ? riseCoefficient : fallCoefficient);
    }

    bands = analyzerBands;
}

} // namespace tavrin
