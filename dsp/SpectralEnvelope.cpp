#include "dsp/SpectralEnvelope.h"

#include "dsp/ShifterSynthesis.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin
{

namespace
{
/** The envelope floor, relative to its peak: -100 dB. */
constexpr float envelopeFloor = 1.0e-5f;

/** Independent running sums the prefix sum is cut into, so that their additions overlap. */
constexpr int sumChains = 4;
} // namespace

void SpectralEnvelope::configure (int bins)
{
    binCount = bins;
    // Read by the synthesis, whose vector forms read past the last bin.
    levels = allocateFftw<float> (bins + shifterSynthesis::arrayPadding);
    inverses = allocateFftw<float> (bins + shifterSynthesis::arrayPadding);
    spans = allocateFftw<float> (bins);
    maximum = allocateFftw<float> (bins);
    sums = allocateFftw<double> (bins + 1);
}

void SpectralEnvelope::estimate (const float* __restrict magnitude, int width) noexcept
{
    width = std::clamp (width, 1, binCount);
    runningMaximum (magnitude, width);
    boxMean (width);

    const int bins = binCount;
    float* __restrict smooth = levels.get();
    float peak = 0.0f;
    int k = 0;
#if defined(__SSE2__)
    __m128 peaks = _mm_setzero_ps();
    for (; k + 4 <= bins; k += 4)
        peaks = _mm_max_ps (_mm_loadu_ps (smooth + k), peaks);
    float lanes[4];
    _mm_storeu_ps (lanes, peaks);
    peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
#endif
    for (; k < bins; ++k)
        peak = std::max (peak, smooth[k]);
    const float floor = std::max (peak * envelopeFloor, 1.0e-30f);
    float* __restrict reciprocal = inverses.get();
    for (k = 0; k < bins; ++k)
    {
        smooth[k] = std::max (smooth[k], floor);
        reciprocal[k] = 1.0f / smooth[k];
    }
}

void SpectralEnvelope::runningMaximum (const float* __restrict magnitude, int width) noexcept
{
    const int bins = binCount, last = bins - 1;
    const int below = width / 2, above = width - 1 - below;
    float* __restrict windowMaximum = maximum.get();

    // Whole windows, exactly: maxima over spans of 1, 2, 4 ... bins are doubled in place up to the largest power of
    // two p within the width; a window is then two such spans, at its start and at its end.
    float* __restrict span = spans.get();
    std::copy (magnitude, magnitude + bins, span);
    int p = 1;
    for (; 2 * p <= width; p *= 2)
    {
        // span[k] becomes the maximum over k .. k + 2p - 1; reading ahead of what is written, in rising order.
        const int count = bins - p;
        int k = 0;
#if defined(__SSE2__)
        for (; k + 4 <= count; k += 4)
            _mm_storeu_ps (span + k, _mm_max_ps (_mm_loadu_ps (span + k + p), _mm_loadu_ps (span + k)));
#endif
        for (; k < count; ++k)
            span[k] = std::max (span[k], span[k + p]);
    }
    for (int k = below; k < bins - above; ++k)
        windowMaximum[k] = std::max (span[k - below], span[k + above + 1 - p]);

    // The windows cut by the ends, as blocks of the width laid from bin 0 give them: at the low end the first
    // block's maximum; at the high end the maximum from the window's start, or the last block's if that is later.
    float first = magnitude[0];
    for (int k = 1; k < std::min (width, bins); ++k)
        first = std::max (first, magnitude[k]);
    for (int k = 0; k < std::min (below, bins); ++k)
        windowMaximum[k] = first;
    const int lastBlock = (last / width) * width;
    float fromStart = magnitude[last];
    int start = last;
    for (int k = last; k >= std::max (below, bins - above); --k)
    {
        const int from = std::min (k - below, lastBlock);
        while (start > from)
            fromStart = std::max (fromStart, magnitude[--start]);
        windowMaximum[k] = fromStart;
    }
}

void SpectralEnvelope::boxMean (int width) noexcept
{
    // A box of the width over the running maximum, from running sums in double, cut into chains that run side by
    // side and are joined after; near the ends the box covers the bins there are.
    const int bins = binCount;
    const int below = width / 2, above = width - 1 - below;
    const float* __restrict windowMaximum = maximum.get();
    double* __restrict sum = sums.get();
    const int chainLength = bins / sumChains; // the last chain also takes what is left over
    double running[sumChains] = {};
    sum[0] = 0.0;
    for (int i = 0; i < chainLength; ++i)
        for (int c = 0; c < sumChains; ++c)
            sum[c * chainLength + i + 1] = running[c] += windowMaximum[c * chainLength + i];
    for (int k = sumChains * chainLength; k < bins; ++k)
        sum[k + 1] = running[sumChains - 1] += windowMaximum[k];
    for (int c = 1; c < sumChains; ++c)
    {
        const int first = c * chainLength, end = c + 1 < sumChains ? first + chainLength : bins;
        const double offset = sum[first];
        for (int k = first + 1; k <= end; ++k)
            sum[k] += offset;
    }

    float* __restrict smooth = levels.get();
    const double inverseWidth = 1.0 / width;
    const int interiorEnd = std::max (below, bins - above);
    for (int k = 0; k < std::min (below, bins); ++k)
        smooth[k] = static_cast<float> (sum[k + above + 1] / (k + above + 1));
    for (int k = below; k < interiorEnd; ++k)
        smooth[k] = static_cast<float> ((sum[k + above + 1] - sum[k - below]) * inverseWidth);
    for (int k = interiorEnd; k < bins; ++k)
    {
        const int lo = std::max (0, k - below);
        smooth[k] = static_cast<float> ((sum[bins] - sum[lo]) / (bins - lo));
    }
}

} // namespace tavrin
