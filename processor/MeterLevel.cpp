#include "processor/MeterLevel.h"

#include "dsp/Sanitize.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace tavrin
{

namespace
{
constexpr float levelOffset = 0.000001f; // keeps silence finite under the logarithm
constexpr float rmsFloorDb = 48.0f;
constexpr float peakFloorDb = 54.0f;
constexpr float rmsWeight = 0.42f;
constexpr float peakWeight = 0.58f;
struct SquaresAndPeak
{
    double sumOfSquares;
    float peak;
};

/** Sum of the squares (each sample widened to double) and the largest magnitude of one channel.
    Each square of a float is exact in double precision, so summing in several independent lanes
    changes the sum only in the last bits of a double, far below the single-precision result; the
    peak is exact in any order. */
SquaresAndPeak sumOfSquaresAndPeak (const float* data, int samples) noexcept
{
    int i = 0;
    double sum = 0.0;
    float peak = 0.0f;
#if defined(__SSE2__)
    __m128d sums[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
    __m128 peaks = _mm_setzero_ps();
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    for (; i + 8 <= samples; i += 8)
    {
        const __m128 a = _mm_loadu_ps (data + i);
        const __m128 b = _mm_loadu_ps (data + i + 4);
        const __m128d a0 = _mm_cvtps_pd (a), a1 = _mm_cvtps_pd (_mm_movehl_ps (a, a));
        const __m128d b0 = _mm_cvtps_pd (b), b1 = _mm_cvtps_pd (_mm_movehl_ps (b, b));
        sums[0] = _mm_add_pd (sums[0], _mm_mul_pd (a0, a0));
        sums[1] = _mm_add_pd (sums[1], _mm_mul_pd (a1, a1));
        sums[2] = _mm_add_pd (sums[2], _mm_mul_pd (b0, b0));
        sums[3] = _mm_add_pd (sums[3], _mm_mul_pd (b1, b1));
        peaks = _mm_max_ps (peaks, _mm_max_ps (_mm_and_ps (a, magnitudeMask), _mm_and_ps (b, magnitudeMask)));
    }
    alignas (16) double sumLanes[2];
    _mm_store_pd (sumLanes, _mm_add_pd (_mm_add_pd (sums[0], sums[1]), _mm_add_pd (sums[2], sums[3])));
    sum = sumLanes[0] + sumLanes[1];
    alignas (16) float peakLanes[4];
    _mm_store_ps (peakLanes, peaks);
    peak = std::max (std::max (peakLanes[0], peakLanes[1]), std::max (peakLanes[2], peakLanes[3]));
#endif
    for (; i < samples; ++i)
    {
        const double x = data[i];
        sum += x * x;
        peak = std::max (peak, std::abs (data[i]));
    }
    return { sum, peak };
}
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
        const auto [channelSum, channelPeak] = sumOfSquaresAndPeak (buffer.getReadPointer (c), samples);
        sum += channelSum;
        peak = std::max (peak, channelPeak);
    }

    const auto meanSquare = static_cast<float> (sum / (static_cast<double> (channels) * samples));
    const float rms = std::sqrt (meanSquare);
    const float rmsDb = juce::Decibels::gainToDecibels (rms + levelOffset);
    const float peakDb = juce::Decibels::gainToDecibels (peak + levelOffset);

    return clamp01 (rmsWeight * clamp01 ((rmsDb + rmsFloorDb) / rmsFloorDb)
                    + peakWeight * clamp01 ((peakDb + peakFloorDb) / peakFloorDb));
}

} // namespace tavrin
