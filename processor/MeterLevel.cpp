#include "processor/MeterLevel.h"

#include "dsp/Sanitize.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
constexpr float levelOffset = 0.000001f; // keeps silence finite under the logarithm
constexpr float rmsFloorDb = 48.0f;
constexpr float peakFloorDb = 54.0f;
constexpr float rmsWeight = 0.42f;
constexpr float peakWeight = 0.58f;
} // namespace

float computeMeterLevel (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int samples = buffer.getNumSamples();
    if (samples <= 0 || channels <= 0)
        return 0.0f;

    double sum = 0.0;
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
        {
            const double x = data[i];
            sum += x * x;
            peak = std::max (peak, std::abs (data[i]));
        }
    }

    const auto meanSquare = static_cast<float> (sum / (static_cast<double> (channels) * samples));
    const float rms = std::sqrt (meanSquare);
    const float rmsDb = juce::Decibels::gainToDecibels (rms + levelOffset);
    const float peakDb = juce::Decibels::gainToDecibels (peak + levelOffset);

    return clamp01 (rmsWeight * clamp01 ((rmsDb + rmsFloorDb) / rmsFloorDb)
                    + peakWeight * clamp01 ((peakDb + peakFloorDb) / peakFloorDb));
}

} // namespace tavrin
