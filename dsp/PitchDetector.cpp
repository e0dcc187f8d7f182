#include "dsp/PitchDetector.h"

#include "dsp/ControlLaws.h"
#include "dsp/CpuFeatures.h"
#include "dsp/Sanitize.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace tavrin
{

namespace
{
constexpr double targetAnalysisRate = 12000.0;
constexpr double lowestSearchedHz = 60.0;    // sets the longest lag
constexpr double highestSearchedHz = 1100.0; // sets the shortest lag
constexpr int32_t longestLagFloor = 32;
constexpr int32_t longestLagCeiling = PitchDetector::differenceSize - 2; // 255: lag + 1 stays inside difference
constexpr int32_t shortestLagFloor = 2;                                  // the parabola needs a left neighbour
constexpr double windowSeconds = 0.032;
constexpr double hopSeconds = 0.004;
constexpr int32_t shortestHop = 16;
constexpr double lowPassShare = 0.4;                 // cutoff as a share of the analysis rate
constexpr float lowPassResolution = 0.70710677f;     // Butterworth pair
constexpr double dcBlockerHz = 35.0;

constexpr float silenceMeanSquare = 2.5e-8f;
constexpr double runningFloor = 1e-20;
constexpr float dipThreshold = 0.12f;
constexpr float fallbackThreshold = 0.25f;
constexpr float flatParabola = 1e-9f;
constexpr float octaveCheckFloor = 0.015f;
constexpr float octaveRatio = 0.35f;
constexpr float lowestReportedHz = 59.0f;
constexpr float highestReportedHz = 1120.0f;

/** Nearest integer, halves away from zero. */
int32_t roundToInt (double x) noexcept { return static_cast<int32_t> (std::round (x)); }

/** Vertex offset of the parabola through difference[t - 1 .. t + 1], within half a lag. */
float parabolicShift (const float* d, int32_t t) noexcept
{
    const float p = d[t - 1], q = d[t], r = d[t + 1];
    const float den = (p - 2.0f * q) + r;
    if (! (std::abs (den) > flatParabola))
        return 0.0f;
    return std::clamp ((p - r) * 0.5f / den, -0.5f, 0.5f);
}

/** Sum of (a[k] - b[k])^2 over n values: differences in single precision, squares and sum in
    double. The square of a float is exact in double, so a fused multiply-add rounds exactly as a
    separate add would; only the order of the additions is free, and partial sums let them overlap. */
double squaredDifferencePortable (const float* a, const float* b, int32_t n) noexcept
{
    int32_t k = 0;
    double sum = 0.0;
#if defined(__SSE2__)
    __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd(), acc2 = _mm_setzero_pd(), acc3 = _mm_setzero_pd();
    for (; k + 8 <= n; k += 8)
    {
        const __m128 e0 = _mm_sub_ps (_mm_loadu_ps (a + k), _mm_loadu_ps (b + k));
        const __m128 e1 = _mm_sub_ps (_mm_loadu_ps (a + k + 4), _mm_loadu_ps (b + k + 4));
        const __m128d d0 = _mm_cvtps_pd (e0), d1 = _mm_cvtps_pd (_mm_movehl_ps (e0, e0));
        const __m128d d2 = _mm_cvtps_pd (e1), d3 = _mm_cvtps_pd (_mm_movehl_ps (e1, e1));
        acc0 = _mm_add_pd (acc0, _mm_mul_pd (d0, d0));
        acc1 = _mm_add_pd (acc1, _mm_mul_pd (d1, d1));
        acc2 = _mm_add_pd (acc2, _mm_mul_pd (d2, d2));
        acc3 = _mm_add_pd (acc3, _mm_mul_pd (d3, d3));
    }
    const __m128d total = _mm_add_pd (_mm_add_pd (acc0, acc1), _mm_add_pd (acc2, acc3));
    double lanes[2];
    _mm_storeu_pd (lanes, total);
    sum = lanes[0] + lanes[1];
#endif
    for (; k < n; ++k)
    {
        const auto e = static_cast<double> (a[k] - b[k]);
        sum += e * e;
    }
    return sum;
}

#if defined(__x86_64__) && defined(__GNUC__)
 #define TAVRIN_DETECTOR_AVX2 1
/** The same sum on AVX2 with FMA, four doubles per lane set; chosen at run time. */
__attribute__ ((target ("avx2,fma"))) double squaredDifferenceAvx2 (const float* a, const float* b, int32_t n) noexcept
{
    int32_t k = 0;
    __m256d acc0 = _mm256_setzero_pd(), acc1 = _mm256_setzero_pd(), acc2 = _mm256_setzero_pd(), acc3 = _mm256_setzero_pd();
    for (; k + 16 <= n; k += 16)
    {
        const __m256 e0 = _mm256_sub_ps (_mm256_loadu_ps (a + k), _mm256_loadu_ps (b + k));
        const __m256 e1 = _mm256_sub_ps (_mm256_loadu_ps (a + k + 8), _mm256_loadu_ps (b + k + 8));
        const __m256d d0 = _mm256_cvtps_pd (_mm256_castps256_ps128 (e0));
        const __m256d d1 = _mm256_cvtps_pd (_mm256_extractf128_ps (e0, 1));
        const __m256d d2 = _mm256_cvtps_pd (_mm256_castps256_ps128 (e1));
        const __m256d d3 = _mm256_cvtps_pd (_mm256_extractf128_ps (e1, 1));
        acc0 = _mm256_fmadd_pd (d0, d0, acc0);
        acc1 = _mm256_fmadd_pd (d1, d1, acc1);
        acc2 = _mm256_fmadd_pd (d2, d2, acc2);
        acc3 = _mm256_fmadd_pd (d3, d3, acc3);
    }
    const __m256d total = _mm256_add_pd (_mm256_add_pd (acc0, acc1), _mm256_add_pd (acc2, acc3));
    double lanes[4];
    _mm256_storeu_pd (lanes, total);
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; k < n; ++k)
    {
        const auto e = static_cast<double> (a[k] - b[k]);
        sum += e * e;
    }
    return sum;
}
#endif

using SquaredDifference = double (*) (const float*, const float*, int32_t) noexcept;

/** The fastest form this processor runs; decided once, before any audio. */
SquaredDifference chooseSquaredDifference() noexcept
{
#if defined(TAVRIN_DETECTOR_AVX2)
    if (cpu::hasAvx2Fma())
        return squaredDifferenceAvx2;
#endif
    return squaredDifferencePortable;
}

const SquaredDifference squaredDifference = chooseSquaredDifference();

/** Value at the parabola's vertex. */
float parabolicMinimum (const float* d, int32_t t) noexcept
{
    const float p = d[t - 1], q = d[t], r = d[t + 1];
    return q - 0.25f * (p - r) * parabolicShift (d, t);
}
} // namespace

void PitchDetector::prepare (double rate)
{
    sampleRate = sanitizeSampleRate (rate);
    decimationFactor = std::max (1, roundToInt (sampleRate / targetAnalysisRate));
    analysisRate = sampleRate / static_cast<double> (decimationFactor);
    maxLag = std::clamp (static_cast<int32_t> (analysisRate / lowestSearchedHz), longestLagFloor, longestLagCeiling);
    minLag = std::max (shortestLagFloor, static_cast<int32_t> (analysisRate / highestSearchedHz));
    windowLength = roundToInt (analysisRate * windowSeconds);
    neededSamples = windowLength + maxLag + 2;
    hopSize = std::max (shortestHop, roundToInt (analysisRate * hopSeconds));

    for (auto& filter : lowPass)
        filter.prepare (sampleRate, static_cast<float> (analysisRate * lowPassShare), lowPassResolution);

    dcPole = static_cast<float> (std::exp (-2.0 * juce::MathConstants<double>::pi * dcBlockerHz / sampleRate));
    reset();
}

void PitchDetector::reset() noexcept
{
    decimatedRing.fill (0.0f);
    recentNotes.fill (0.0f);
    noteCount = 0;
    notePosition = 0;
    hopCounter = 0;
    decimationCounter = 0;
    writePosition = 0;
    fillCount = 0;
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
    frequencyHz = 0.0f;
    confidence = 0.0f;
    for (auto& filter : lowPass)
        filter.reset();
}

void PitchDetector::storeDecimated (float y) noexcept
{
    decimationCounter = 0;
    decimatedRing[static_cast<size_t> (writePosition)] = y;
    writePosition = (writePosition + 1) % ringSize;
    fillCount = std::min (fillCount + 1, ringSize);
    ++hopCounter;

    // While the ring fills, hopCounter runs past hopSize, so the first analysis lands on the
    // value that completes neededSamples.
    if (hopCounter >= hopSize && fillCount >= neededSamples)
    {
        hopCounter = 0;
        analyse();
    }
}

void PitchDetector::setUnvoiced() noexcept
{
    frequencyHz = 0.0f;
    confidence = 0.0f;
    noteCount = 0;
    notePosition = 0;
}

void PitchDetector::analyse() noexcept
{
    const int32_t n = neededSamples;
    const int32_t w = windowLength;
    const int32_t longest = maxLag;
    float* buffer = analysisBuffer.data();
    float* d = difference.data();

    // The newest n ring values, oldest first: the ring's tail, then its head.
    const int32_t oldest = (writePosition - n + ringSize) % ringSize;
    const int32_t tail = std::min (n, ringSize - oldest);
    std::copy (decimatedRing.begin() + oldest, decimatedRing.begin() + oldest + tail, buffer);
    std::copy (decimatedRing.begin(), decimatedRing.begin() + (n - tail), buffer + tail);
    double energy = 0.0;
    for (int32_t i = 0; i < n; ++i)
        energy += static_cast<double> (buffer[i] * buffer[i]);
    if (energy / static_cast<double> (n) < static_cast<double> (silenceMeanSquare))
    {
        setUnvoiced();
        return;
    }

    // The difference function lag by lag, only as far as the search below looks: each lag's value depends on the
    // lags before it alone, so the values and the estimate are those of the whole function. Each lag compares two
    // windows centred on the middle of the analysed stretch.
    d[0] = 1.0f;
    double running = 0.0;
    int32_t computed = 0;
    auto differenceUpTo = [&] (int32_t lag) noexcept {
        for (; computed < lag; ++computed)
        {
            const int32_t t = computed + 1;
            const float* a = buffer + (longest - t) / 2;
            const double s = squaredDifference (a, a + t, w);
            running += s;
            d[t] = static_cast<float> (static_cast<double> (t) * s / std::max (running, runningFloor));
        }
    };

    // First dip below the threshold, followed down to its bottom; else the deepest one.
    int32_t chosen = -1;
    int32_t best = minLag;
    for (int32_t t = minLag; t < longest; ++t)
    {
        differenceUpTo (t);
        if (d[t] < dipThreshold)
        {
            for (; t + 1 < longest; ++t)
            {
                differenceUpTo (t + 1);
                if (! (d[t] > d[t + 1]))
                    break;
            }
            chosen = t;
            break;
        }
        if (d[t] < d[best])
            best = t;
    }
    if (chosen < 0)
    {
        if (d[best] > fallbackThreshold)
        {
            setUnvoiced();
            return;
        }
        chosen = best;
    }
    differenceUpTo (chosen + 1); // the parabola's right neighbour

    // A shallow dip with a much deeper one near twice its lag is the second harmonic.
    const float firstMinimum = parabolicMinimum (d, chosen);
    if (firstMinimum > octaveCheckFloor && 2 * chosen + 2 < longest)
    {
        differenceUpTo (2 * chosen + 3);
        int32_t h = 2 * chosen;
        for (int32_t k = 2 * chosen - 2; k <= 2 * chosen + 2; ++k)
            if (d[h] > d[k])
                h = k;
        if (octaveRatio * firstMinimum > parabolicMinimum (d, h))
            chosen = h;
    }

    const float f = static_cast<float> (analysisRate) / (static_cast<float> (chosen) + parabolicShift (d, chosen));
    if (! (f >= lowestReportedHz && f <= highestReportedHz))
    {
        setUnvoiced();
        return;
    }

    const float note = hzToNote (f);
    recentNotes[static_cast<size_t> (notePosition)] = note;
    notePosition = (notePosition + 1) % medianLength;
    noteCount = std::min (noteCount + 1, medianLength);

    // Insertion sort of the valid entries; at most three.
    std::array<float, medianLength> sorted = recentNotes;
    for (int32_t i = 1; i < noteCount; ++i)
        for (int32_t j = i; j > 0 && sorted[static_cast<size_t> (j - 1)] > sorted[static_cast<size_t> (j)]; --j)
            std::swap (sorted[static_cast<size_t> (j - 1)], sorted[static_cast<size_t> (j)]);
    const float median = sorted[static_cast<size_t> (noteCount / 2)];
    frequencyHz = noteToHz (median);

    confidence = std::clamp (1.0f - d[chosen], 0.0f, 1.0f);
}

} // namespace tavrin
