#include "dsp/ShifterSynthesis.h"

#include "dsp/CpuFeatures.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavrin::shifterSynthesis
{

namespace
{
/** What the bins of one peak's region share: where they read from, and the phase and rotation they take. */
struct Region
{
    double shift;    // source bin = output bin + shift
    double newPhase; // the peak's synthesis phase
    float oldPhase;  // the peak's analysis phase
    float qr, qi;    // the rotation from a bin's unit phasor to its synthesis phasor
};

Region regionOf (const Frame& f, int region) noexcept
{
    const int peak = f.peaks[region];
    return { f.peakCentres[region] * (1.0 - f.factor), f.peakPhases[region], f.phase[peak], f.rotationRe[region], f.rotationIm[region] };
}

/** Where a region's output bins end: they meet the next region's halfway between the moved peaks. */
double boundaryAfter (const Frame& f, int region) noexcept
{
    return region + 1 < f.peakCount ? 0.5 * (static_cast<double> (f.peakCentres[region]) + f.peakCentres[region + 1]) * f.factor : 1.0e300;
}

/** Calls run (region, first, last) for each region's output bins in begin .. end - 1, in rising order. */
template <typename Run>
void forEachRegion (const Frame& f, int begin, int end, Run&& run) noexcept
{
    // The region of the first bin, by bisection; from there the regions come in order.
    int low = 0, high = f.peakCount - 1;
    while (low < high)
    {
        const int middle = (low + high) / 2;
        if (boundaryAfter (f, middle) < begin)
            low = middle + 1;
        else
            high = middle;
    }
    int region = low;
    for (int k = begin; k < end;)
    {
        const double boundary = boundaryAfter (f, region);
        if (k > boundary)
        {
            ++region;
            continue;
        }
        const int last = boundary >= end - 1 ? end - 1 : static_cast<int> (std::floor (boundary));
        run (regionOf (f, region), k, last);
        k = last + 1;
    }
}

/** One output bin, exactly: the bin takes the level interpolated between its two nearest source bins (corrected by
    the envelope where it plays over the envelope where it came from), and the phase of its nearest source bin
    relative to the region's peak, on the peak's new phase: the accumulator in double, the phasor from the rotation. */
template <bool correctLevels, bool formantsInPlace>
inline void exactBin (const Frame& f, const Region& r, int k) noexcept
{
    const int last = f.bins - 1;
    const double source = k + r.shift;
    if (source < 0.0 || source > last)
    {
        f.out[2 * k] = f.out[2 * k + 1] = 0.0f;
        f.outPhase[k] = 0.0;
        return;
    }
    const int j0 = std::min (last - 1, static_cast<int> (source));
    const float fraction = static_cast<float> (source - j0);
    float level = f.magnitude[j0] + fraction * (f.magnitude[j0 + 1] - f.magnitude[j0]);
    if constexpr (correctLevels)
    {
        float target = f.level[k];
        if constexpr (! formantsInPlace)
        {
            const double t = std::min<double> (last, k * f.inverseFormantScale);
            const int i0 = std::min (last - 1, static_cast<int> (t));
            target = f.level[i0] + static_cast<float> (t - i0) * (f.level[i0 + 1] - f.level[i0]);
        }
        const float inverse = f.inverseLevel[j0] + fraction * (f.inverseLevel[j0 + 1] - f.inverseLevel[j0]);
        level *= std::min (target * inverse, f.maxBoost);
    }
    const int j = j0 + (fraction >= 0.5f ? 1 : 0);
    f.outPhase[k] = r.newPhase + (static_cast<double> (f.phase[j]) - r.oldPhase);
    const float ur = f.unit[2 * j], ui = f.unit[2 * j + 1];
    f.out[2 * k] = level * (r.qr * ur - r.qi * ui);
    f.out[2 * k + 1] = level * (r.qr * ui + r.qi * ur);
}

template <bool correctLevels, bool formantsInPlace>
void exactRange (const Frame& f, int begin, int end) noexcept
{
    forEachRegion (f, begin, end, [&f] (const Region& r, int first, int last) {
        for (int k = first; k <= last; ++k)
            exactBin<correctLevels, formantsInPlace> (f, r, k);
    });
}

/** A region's bins whose sources lie well inside the spectrum (from bin 1 to the last but two), where every bin reads
    the same fraction between consecutive source bins: source bin k + offset, and the phase of bin k + offset + nearest. */
struct Interior
{
    int first, last;
    int offset, nearest;
    float fraction;
};

Interior interiorOf (const Frame& f, const Region& r, int first, int last) noexcept
{
    Interior in {};
    in.first = std::max (first, static_cast<int> (std::ceil (1.0 - r.shift)));
    in.last = std::min (last, static_cast<int> (std::floor (f.bins - 3.0 - r.shift)));
    if (in.first > in.last)
        return in;
    // As the exact form computes them for the interior's first bin.
    const double source = in.first + r.shift;
    const int j0 = static_cast<int> (source);
    in.fraction = static_cast<float> (source - j0);
    in.offset = j0 - in.first;
    in.nearest = in.fraction >= 0.5f ? 1 : 0;
    return in;
}

/** One interior bin the vector way: the region's fraction and offset rather than the bin's own. */
template <bool correctLevels>
inline void interiorBin (const Frame& f, const Region& r, const Interior& in, int k) noexcept
{
    const int j0 = k + in.offset;
    float level = f.magnitude[j0] + in.fraction * (f.magnitude[j0 + 1] - f.magnitude[j0]);
    if constexpr (correctLevels)
    {
        const float inverse = f.inverseLevel[j0] + in.fraction * (f.inverseLevel[j0 + 1] - f.inverseLevel[j0]);
        level *= std::min (f.level[k] * inverse, f.maxBoost);
    }
    const int j = j0 + in.nearest;
    f.outPhase[k] = r.newPhase + (static_cast<double> (f.phase[j]) - r.oldPhase);
    const float ur = f.unit[2 * j], ui = f.unit[2 * j + 1];
    f.out[2 * k] = level * (r.qr * ur - r.qi * ui);
    f.out[2 * k + 1] = level * (r.qr * ui + r.qi * ur);
}

/** A vector form over a range: each region's edge bins exactly, its interior width bins per step. A step may run past
    the region's last bin (never past the range's): the bins it writes there belong to later regions, or to this
    region's upper edge, which are written again after it. */
template <bool correctLevels, int width, typename Step>
void vectorRange (const Frame& f, int begin, int end, Step&& step) noexcept
{
    forEachRegion (f, begin, end, [&] (const Region& r, int first, int last) {
        const Interior in = interiorOf (f, r, first, last);
        if (in.first > in.last)
        {
            for (int k = first; k <= last; ++k)
                exactBin<correctLevels, true> (f, r, k);
            return;
        }
        for (int k = first; k < in.first; ++k)
            exactBin<correctLevels, true> (f, r, k);
        int k = in.first;
        for (; k <= in.last && k + width <= end; k += width)
            step (r, in, k);
        for (; k <= in.last; ++k)
            interiorBin<correctLevels> (f, r, in, k);
        for (k = in.last + 1; k <= last; ++k)
            exactBin<correctLevels, true> (f, r, k);
    });
}

#if defined(__SSE2__)
/** Four interior bins in SSE2, with the exact form's operations in its order. */
template <bool correctLevels>
inline void sse2Step (const Frame& f, const Region& r, const Interior& in, int k) noexcept
{
    const int j0 = k + in.offset, j = j0 + in.nearest;
    const __m128 fraction = _mm_set1_ps (in.fraction);
    const __m128 m0 = _mm_loadu_ps (f.magnitude + j0), m1 = _mm_loadu_ps (f.magnitude + j0 + 1);
    __m128 level = _mm_add_ps (m0, _mm_mul_ps (fraction, _mm_sub_ps (m1, m0)));
    if constexpr (correctLevels)
    {
        const __m128 i0 = _mm_loadu_ps (f.inverseLevel + j0), i1 = _mm_loadu_ps (f.inverseLevel + j0 + 1);
        const __m128 inverse = _mm_add_ps (i0, _mm_mul_ps (fraction, _mm_sub_ps (i1, i0)));
        level = _mm_mul_ps (level, _mm_min_ps (_mm_mul_ps (_mm_loadu_ps (f.level + k), inverse), _mm_set1_ps (f.maxBoost)));
    }

    const __m128 p = _mm_loadu_ps (f.phase + j);
    const __m128d oldPhase = _mm_set1_pd (static_cast<double> (r.oldPhase)), newPhase = _mm_set1_pd (r.newPhase);
    _mm_storeu_pd (f.outPhase + k, _mm_add_pd (newPhase, _mm_sub_pd (_mm_cvtps_pd (p), oldPhase)));
    _mm_storeu_pd (f.outPhase + k + 2, _mm_add_pd (newPhase, _mm_sub_pd (_mm_cvtps_pd (_mm_movehl_ps (p, p)), oldPhase)));

    const __m128 qr = _mm_set1_ps (r.qr), qi = _mm_set1_ps (r.qi), negateReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
    auto rotate = [&] (__m128 u) {
        const __m128 swapped = _mm_shuffle_ps (u, u, _MM_SHUFFLE (2, 3, 0, 1));
        return _mm_add_ps (_mm_mul_ps (qr, u), _mm_xor_ps (_mm_mul_ps (qi, swapped), negateReal));
    };
    const __m128 u0 = _mm_loadu_ps (f.unit + 2 * j), u1 = _mm_loadu_ps (f.unit + 2 * j + 4);
    _mm_storeu_ps (f.out + 2 * k, _mm_mul_ps (_mm_unpacklo_ps (level, level), rotate (u0)));
    _mm_storeu_ps (f.out + 2 * k + 4, _mm_mul_ps (_mm_unpackhi_ps (level, level), rotate (u1)));
}

template <bool correctLevels>
void sse2Range (const Frame& f, int begin, int end) noexcept
{
    vectorRange<correctLevels, 4> (f, begin, end, [&f] (const Region& r, const Interior& in, int k) { sse2Step<correctLevels> (f, r, in, k); });
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
 #define TAVRIN_SYNTHESIS_AVX2 1
/** Four interleaved unit phasors turned by the rotation q: even lanes qr ur - qi ui, odd lanes qr ui + qi ur. */
__attribute__ ((target ("avx2,fma"))) inline __m256 avx2Rotate (__m256 qr, __m256 qi, __m256 u) noexcept
{
    return _mm256_fmaddsub_ps (qr, u, _mm256_mul_ps (qi, _mm256_permute_ps (u, _MM_SHUFFLE (2, 3, 0, 1))));
}

/** Eight interior bins in AVX2, with fused multiply-adds. */
template <bool correctLevels>
__attribute__ ((target ("avx2,fma"))) inline void avx2Step (const Frame& f, const Region& r, const Interior& in, int k) noexcept
{
    const int j0 = k + in.offset, j = j0 + in.nearest;
    const __m256 fraction = _mm256_set1_ps (in.fraction);
    const __m256 m0 = _mm256_loadu_ps (f.magnitude + j0), m1 = _mm256_loadu_ps (f.magnitude + j0 + 1);
    __m256 level = _mm256_fmadd_ps (fraction, _mm256_sub_ps (m1, m0), m0);
    if constexpr (correctLevels)
    {
        const __m256 i0 = _mm256_loadu_ps (f.inverseLevel + j0), i1 = _mm256_loadu_ps (f.inverseLevel + j0 + 1);
        const __m256 inverse = _mm256_fmadd_ps (fraction, _mm256_sub_ps (i1, i0), i0);
        level = _mm256_mul_ps (level, _mm256_min_ps (_mm256_mul_ps (_mm256_loadu_ps (f.level + k), inverse), _mm256_set1_ps (f.maxBoost)));
    }

    const __m256 p = _mm256_loadu_ps (f.phase + j);
    const __m256d oldPhase = _mm256_set1_pd (static_cast<double> (r.oldPhase)), newPhase = _mm256_set1_pd (r.newPhase);
    _mm256_storeu_pd (f.outPhase + k, _mm256_add_pd (newPhase, _mm256_sub_pd (_mm256_cvtps_pd (_mm256_castps256_ps128 (p)), oldPhase)));
    _mm256_storeu_pd (f.outPhase + k + 4, _mm256_add_pd (newPhase, _mm256_sub_pd (_mm256_cvtps_pd (_mm256_extractf128_ps (p, 1)), oldPhase)));

    const __m256 qr = _mm256_set1_ps (r.qr), qi = _mm256_set1_ps (r.qi);
    const __m256 low = _mm256_unpacklo_ps (level, level), high = _mm256_unpackhi_ps (level, level);
    const __m256 u0 = _mm256_loadu_ps (f.unit + 2 * j), u1 = _mm256_loadu_ps (f.unit + 2 * j + 8);
    _mm256_storeu_ps (f.out + 2 * k, _mm256_mul_ps (_mm256_permute2f128_ps (low, high, 0x20), avx2Rotate (qr, qi, u0)));
    _mm256_storeu_ps (f.out + 2 * k + 8, _mm256_mul_ps (_mm256_permute2f128_ps (low, high, 0x31), avx2Rotate (qr, qi, u1)));
}

// Flattened: the region walk and its steps inline into this one AVX2 function, lambdas included.
template <bool correctLevels>
__attribute__ ((target ("avx2,fma"), flatten)) void avx2Range (const Frame& f, int begin, int end) noexcept
{
    vectorRange<correctLevels, 8> (f, begin, end, [&f] (const Region& r, const Interior& in, int k) { avx2Step<correctLevels> (f, r, in, k); });
}
#endif
} // namespace

bool runs (Form form) noexcept
{
    switch (form)
    {
        case Form::exact: return true;
#if defined(__SSE2__)
        case Form::sse2: return true;
#else
        case Form::sse2: return false;
#endif
        case Form::avx2: return cpu::hasAvx2Fma();
    }
    return false;
}

Form fastestForm() noexcept
{
    if (runs (Form::avx2))
        return Form::avx2;
    return runs (Form::sse2) ? Form::sse2 : Form::exact;
}

void synthesise (Form form, const Frame& f, int begin, int end) noexcept
{
    const bool correctLevels = f.level != nullptr;
    const bool inPlace = f.formantsInPlace;
    if (! runs (form) || (correctLevels && ! inPlace))
        form = Form::exact; // the vector forms keep the formants in place, the only way the pitch stage moves them

    switch (form)
    {
#if defined(TAVRIN_SYNTHESIS_AVX2)
        case Form::avx2:
            correctLevels ? avx2Range<true> (f, begin, end) : avx2Range<false> (f, begin, end);
            break;
#endif
#if defined(__SSE2__)
        case Form::sse2:
            correctLevels ? sse2Range<true> (f, begin, end) : sse2Range<false> (f, begin, end);
            break;
#endif
        default:
            if (! correctLevels)
                exactRange<false, true> (f, begin, end);
            else if (inPlace)
                exactRange<true, true> (f, begin, end);
            else
                exactRange<true, false> (f, begin, end);
            break;
    }

    // The transform of a real frame has real values at its first and last bins.
    if (begin == 0)
        f.out[1] = 0.0f;
    if (end == f.bins)
        f.out[2 * f.bins - 1] = 0.0f;
}

} // namespace tavrin::shifterSynthesis
