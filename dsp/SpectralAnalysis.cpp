#include "dsp/SpectralAnalysis.h"

#include "dsp/CpuFeatures.h"
#include "dsp/Sanitize.h"
#include "dsp/ShifterMaths.h"
#include "dsp/ShifterSynthesis.h"
#include "dsp/SpectralEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavrin
{

namespace
{
/** Bins below this magnitude are silent: their unit phasor is 1. */
constexpr float silentMagnitude = 1.0e-30f;

inline uint32_t bitsOf (float x) noexcept
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

#if defined(__x86_64__) && defined(__GNUC__)
 #define TAVRIN_POLAR_AVX2 1
/** Bins 0, 1, 4, 5 | 2, 3, 6, 7 of eight put back in order. */
__attribute__ ((target ("avx2"))) inline __m256 inOrder (__m256 v) noexcept
{
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (v), 0xD8));
}

/** Magnitudes, phases and unit phasors of eight bins at a time, from k while eight remain before end, with the SSE2
    form's operations in its order (no fused multiply-adds): the same bits. Returns the first bin left. */
__attribute__ ((target ("avx2"))) int polarBinsAvx2 (const float* __restrict spectrum, float* __restrict magnitude,
                                                    float* __restrict phase, float* __restrict unit, int k, int end,
                                                    bool polar, bool units) noexcept
{
    const __m256 silent = _mm256_set1_ps (silentMagnitude), one = _mm256_set1_ps (1.0f);
    for (; k + 8 <= end; k += 8)
    {
        // The shuffles take bins 0, 1, 4, 5 | 2, 3, 6, 7: the unit phasors come out interleaved in order, the
        // magnitudes and phases are put back in order before they are stored.
        const __m256 a = _mm256_loadu_ps (spectrum + 2 * k), b = _mm256_loadu_ps (spectrum + 2 * k + 8);
        const __m256 re = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m256 im = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        const __m256 m = _mm256_sqrt_ps (_mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im)));
        if (polar)
        {
            _mm256_storeu_ps (magnitude + k, inOrder (m));
            _mm256_storeu_ps (phase + k, inOrder (shifterMaths::fastAtan2 (im, re)));
        }
        if (units)
        {
            const __m256 audible = _mm256_cmp_ps (m, silent, _CMP_GT_OQ);
            const __m256 inverse = _mm256_and_ps (audible, _mm256_div_ps (one, _mm256_max_ps (m, silent)));
            const __m256 ur = _mm256_or_ps (_mm256_mul_ps (re, inverse), _mm256_andnot_ps (audible, one));
            const __m256 ui = _mm256_mul_ps (im, inverse);
            _mm256_storeu_ps (unit + 2 * k, _mm256_unpacklo_ps (ur, ui));
            _mm256_storeu_ps (unit + 2 * k + 8, _mm256_unpackhi_ps (ur, ui));
        }
    }
    return k;
}
#endif
} // namespace

SpectralAnalysis::SpectralAnalysis() = default;

SpectralAnalysis::~SpectralAnalysis() = default;

void SpectralAnalysis::configure (int numChannels, int windowLength, int transformLength, int ringLength)
{
    channelCount = numChannels;
    blockSize = windowLength;
    fftSize = transformLength;
    binCount = fftSize / 2 + 1;
    ringSize = ringLength;

    // Periodic Hann.
    window = allocateFftw<float> (blockSize);
    for (int i = 0; i < blockSize; ++i)
        window[i] = static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / blockSize));

    channels.clear();
    channels.resize (static_cast<size_t> (channelCount));
    for (auto& ch : channels)
    {
        ch.inputRing = allocateFftw<float> (ringSize);
        ch.spectrum = allocateFftw<float> (2 * binCount);
        // What the synthesis reads, with the room its vector forms read past the last bin.
        ch.unit = allocateFftw<float> (2 * (binCount + shifterSynthesis::arrayPadding));
        ch.magnitude = allocateFftw<float> (binCount + shifterSynthesis::arrayPadding);
        ch.phase = allocateFftw<float> (binCount + shifterSynthesis::arrayPadding);
        ch.previousPhase = allocateFftw<float> (binCount + shifterSynthesis::arrayPadding);
    }
    timeFrame = allocateFftw<float> (fftSize);
    summedMagnitude = allocateFftw<float> (binCount);
    peakList = allocateFftw<int32_t> (binCount);
    peakFlags = allocateFftw<int32_t> (binCount);
    peakCentre = allocateFftw<float> (binCount);
    sharedEnvelope = std::make_unique<SpectralEnvelope>();
    sharedEnvelope->configure (binCount);
    transformStamps.assign (static_cast<size_t> (channelCount), -1);
    polarStamps.assign (static_cast<size_t> (channelCount * polarRanges), -1);
    unitStamps.assign (static_cast<size_t> (channelCount * polarRanges), -1);
    realTransform.prepare (fftSize);
    reset();
}

void SpectralAnalysis::reset() noexcept
{
    for (auto& ch : channels)
    {
        std::fill (ch.inputRing.get(), ch.inputRing.get() + ringSize, 0.0f);
        std::fill (ch.phase.get(), ch.phase.get() + binCount, 0.0f);
        std::fill (ch.previousPhase.get(), ch.previousPhase.get() + binCount, 0.0f);
    }
    peaksFound = 0;
    storedEnd = 0;
    lastDifference = -1;
    frameEnd = -1;
    frameIdentical = false;
    historyIdentical = true;
    std::fill (transformStamps.begin(), transformStamps.end(), -1);
    std::fill (polarStamps.begin(), polarStamps.end(), -1);
    std::fill (unitStamps.begin(), unitStamps.end(), -1);
    peakStamp = -1;
    envelopeStamp = -1;
}

void SpectralAnalysis::store (const float* const* inputs, int64_t start, int n) noexcept
{
    const int64_t end = start + n;
    if (end <= storedEnd)
        return;
    const int skip = static_cast<int> (std::max<int64_t> (0, storedEnd - start));
    const int mask = ringSize - 1;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* in = inputs[c];
        float* ring = channels[static_cast<size_t> (c)].inputRing.get();
        for (int i = skip; i < n; ++i)
            ring[(start + i) & mask] = sanitizeSample (in[i]);
    }

    // Where the channels differ, bit for bit: a frame is shared only when none of its samples do.
    const float* first = channels.front().inputRing.get();
    for (int c = 1; c < channelCount; ++c)
    {
        const float* ring = channels[static_cast<size_t> (c)].inputRing.get();
        for (int i = skip; i < n; ++i)
        {
            const auto position = static_cast<size_t> ((start + i) & mask);
            if (bitsOf (ring[position]) != bitsOf (first[position]))
                lastDifference = std::max (lastDifference, start + i);
        }
    }
    storedEnd = end;
}

void SpectralAnalysis::beginFrame (int64_t newestSample) noexcept
{
    if (newestSample == frameEnd)
        return;
    frameEnd = newestSample;
    for (auto& ch : channels)
        std::swap (ch.phase, ch.previousPhase);

    // Phases are a function of the frame alone, so the history is shared when the last analysed frame's input was.
    const bool inputIdentical = lastDifference < frameEnd - blockSize + 1;
    frameIdentical = shareIdenticalChannels && channelCount > 1 && inputIdentical && historyIdentical;
    historyIdentical = inputIdentical;
}

int64_t& SpectralAnalysis::stamp (std::vector<int64_t>& stamps, int channel, int range) noexcept
{
    return stamps[static_cast<size_t> (channel * polarRanges + range)];
}

void SpectralAnalysis::transform (int channel) noexcept
{
    auto& done = transformStamps[static_cast<size_t> (channel)];
    if (done == frameEnd)
        return;
    done = frameEnd;
    if (frameIdentical && channel > 0)
        return; // the polar pass copies channel 0

    // The frame holds input frameEnd - N + 1 .. frameEnd, windowed and rotated so that its centre (frame index N / 2)
    // sits at index 0 of the transform; the zero padding up to the transform length lies in the middle.
    const int mask = ringSize - 1;
    const int half = blockSize / 2;
    const int64_t first = frameEnd - blockSize + 1;
    const float* __restrict ring = channels[static_cast<size_t> (channel)].inputRing.get();
    const float* __restrict w = window.get();
    float* __restrict time = timeFrame.get();
    auto copyWindowed = [&] (float* __restrict destination, int from, int to) {
        for (int i = from; i < to;)
        {
            const int position = static_cast<int> ((first + i) & mask);
            const int run = std::min (to - i, ringSize - position);
            for (int n = 0; n < run; ++n)
                destination[i - from + n] = ring[position + n] * w[i + n];
            i += run;
        }
    };
    copyWindowed (time, half, blockSize);
    std::fill (time + (blockSize - half), time + (fftSize - half), 0.0f);
    copyWindowed (time + (fftSize - half), 0, half);
    realTransform.forward (time, channels[static_cast<size_t> (channel)].spectrum.get());
}

void SpectralAnalysis::computePolar (int channel, int range, bool withUnitPhasors) noexcept
{
    auto& polarDone = stamp (polarStamps, channel, range);
    auto& unitDone = stamp (unitStamps, channel, range);
    const bool polar = polarDone != frameEnd;
    const bool units = withUnitPhasors && unitDone != frameEnd;
    if (! polar && ! units)
        return;
    polarDone = frameEnd;
    if (units)
        unitDone = frameEnd;

    const int begin = rangeStart (range), end = rangeStart (range + 1);
    auto& ch = channels[static_cast<size_t> (channel)];

    if (frameIdentical && channel > 0)
    {
        computePolar (0, range, units);
        const auto& source = channels.front();
        const auto count = static_cast<size_t> (end - begin);
        if (polar)
        {
            std::memcpy (ch.spectrum.get() + 2 * begin, source.spectrum.get() + 2 * begin, 2 * count * sizeof (float));
            std::memcpy (ch.magnitude.get() + begin, source.magnitude.get() + begin, count * sizeof (float));
            std::memcpy (ch.phase.get() + begin, source.phase.get() + begin, count * sizeof (float));
        }
        if (units)
            std::memcpy (ch.unit.get() + 2 * begin, source.unit.get() + 2 * begin, 2 * count * sizeof (float));
        return;
    }

    transform (channel);

    // Magnitudes and phases; for a transposing shifter also the unit phasors, from which the synthesis takes each
    // bin's phase relative to its peak without another trigonometric call.
    const float* __restrict spectrum = ch.spectrum.get();
    float* __restrict unit = ch.unit.get();
    float* __restrict magnitude = ch.magnitude.get();
    float* __restrict phase = ch.phase.get();
    int k = begin;
#if defined(TAVRIN_POLAR_AVX2)
    if (cpu::hasAvx2())
        k = polarBinsAvx2 (spectrum, magnitude, phase, unit, k, end, polar, units);
#endif
#if defined(__SSE2__)
    const __m128 silent = _mm_set1_ps (silentMagnitude), one = _mm_set1_ps (1.0f);
    for (; k + 4 <= end; k += 4)
    {
        const __m128 a = _mm_loadu_ps (spectrum + 2 * k), b = _mm_loadu_ps (spectrum + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 m = _mm_sqrt_ps (_mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im)));
        if (polar)
        {
            _mm_storeu_ps (magnitude + k, m);
            _mm_storeu_ps (phase + k, shifterMaths::fastAtan2 (im, re));
        }
        if (units)
        {
            // A silent bin becomes the phasor 1.
            const __m128 audible = _mm_cmpgt_ps (m, silent);
            const __m128 inverse = _mm_and_ps (audible, _mm_div_ps (one, _mm_max_ps (m, silent)));
            const __m128 ur = _mm_or_ps (_mm_mul_ps (re, inverse), _mm_andnot_ps (audible, one));
            const __m128 ui = _mm_mul_ps (im, inverse);
            _mm_storeu_ps (unit + 2 * k, _mm_unpacklo_ps (ur, ui));
            _mm_storeu_ps (unit + 2 * k + 4, _mm_unpackhi_ps (ur, ui));
        }
    }
#endif
    for (; k < end; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        if (polar)
        {
            magnitude[k] = m;
            phase[k] = shifterMaths::fastAtan2 (im, re);
        }
        if (units)
        {
            const bool audible = m > silentMagnitude;
            const float inverse = audible ? 1.0f / m : 0.0f;
            unit[2 * k] = audible ? re * inverse : 1.0f;
            unit[2 * k + 1] = im * inverse;
        }
    }
}

void SpectralAnalysis::findPeaks() noexcept
{
    if (peakStamp == frameEnd)
        return;
    peakStamp = frameEnd;

    // The channels share their peaks, found on their summed magnitudes: one set of partials for the whole image.
    const int bins = binCount;
    float* __restrict m = summedMagnitude.get();
    std::copy (channels.front().magnitude.get(), channels.front().magnitude.get() + bins, m);
    for (size_t c = 1; c < channels.size(); ++c)
    {
        const float* __restrict other = channels[c].magnitude.get();
        for (int k = 0; k < bins; ++k)
            m[k] += other[k];
    }

    // Peaks: bins above both neighbours and not below the next ones (a local maximum over +-2 bins). The flags
    // come from a loop that vectorises; the list from a branch-free pass over them.
    int32_t* __restrict flags = peakFlags.get();
    flags[0] = flags[1] = flags[bins - 2] = flags[bins - 1] = 0;
    for (int k = 2; k < bins - 2; ++k)
    {
        const float v = m[k];
        flags[k] = (v > m[k - 1]) & (v >= m[k + 1]) & (v > m[k - 2]) & (v >= m[k + 2]);
    }
    int32_t* __restrict list = peakList.get();
    int count = 0;
    for (int k = 2; k < bins - 2; ++k)
    {
        list[count] = k;
        count += flags[k];
    }
    if (count == 0) // no partials (silence, a flat spectrum): lock everything to the loudest bin
        list[count++] = static_cast<int32_t> (std::max_element (m, m + bins) - m);
    peaksFound = count;

    // Where each partial really lies: a parabola through the peak and its neighbours.
    float* __restrict centre = peakCentre.get();
    for (int i = 0; i < count; ++i)
    {
        const int p = list[i];
        const float left = m[std::max (0, p - 1)], middle = m[p], right = m[std::min (bins - 1, p + 1)];
        const float curvature = left - 2.0f * middle + right;
        const float offset = curvature < 0.0f ? 0.5f * (left - right) / curvature : 0.0f;
        centre[i] = static_cast<float> (p) + std::clamp (offset, -0.5f, 0.5f);
    }
}

const SpectralEnvelope* SpectralAnalysis::envelope (int width) noexcept
{
    if (envelopeStamp != frameEnd)
    {
        envelopeStamp = frameEnd;
        envelopeWidth = width;
        sharedEnvelope->estimate (summedMagnitude.get(), width);
    }
    return width == envelopeWidth ? sharedEnvelope.get() : nullptr;
}

} // namespace tavrin
