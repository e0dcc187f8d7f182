#include "dsp/SpectralEnvelope.h"

#include "dsp/ShifterSynthesis.h"

#include <algorithm>

namespace tavrin
{

namespace
{
/** The envelope floor, relative to its peak: -100 dB. */
constexpr float envelopeFloor = 1.0e-5f;
} // namespace

void SpectralEnvelope::configure (int bins)
{
    binCount = bins;
    // Read by the synthesis, whose vector forms read past the last bin.
    levels = allocateFftw<float> (bins + shifterSynthesis::arrayPadding);
    inverses = allocateFftw<float> (bins + shifterSynthesis::arrayPadding);
    forward = allocateFftw<float> (bins);
    backward = allocateFftw<float> (bins);
    maximum = allocateFftw<float> (bins);
    sums = allocateFftw<double> (bins + 1);
}

void SpectralEnvelope::estimate (const float* __restrict magnitude, int width) noexcept
{
    const int bins = binCount;
    const int below = width / 2, above = width - 1 - below;
    const int last = bins - 1;
    float* __restrict forwardMaximum = forward.get();
    float* __restrict backwardMaximum = backward.get();
    float* __restrict windowMaximum = maximum.get();

    // Running maximum in linear time (van Herk / Gil-Werman): maxima from each block's start forward and from each
    // block's end backward, blocks as wide as the window; a window then spans at most two blocks.
    for (int blockStart = 0; blockStart < bins; blockStart += width)
    {
        const int blockEnd = std::min (bins, blockStart + width);
        forwardMaximum[blockStart] = magnitude[blockStart];
        for (int k = blockStart + 1; k < blockEnd; ++k)
            forwardMaximum[k] = std::max (forwardMaximum[k - 1], magnitude[k]);
        backwardMaximum[blockEnd - 1] = magnitude[blockEnd - 1];
        for (int k = blockEnd - 2; k >= blockStart; --k)
            backwardMaximum[k] = std::max (backwardMaximum[k + 1], magnitude[k]);
    }
    for (int k = 0; k < std::min (below, bins); ++k)
        windowMaximum[k] = std::max (backwardMaximum[0], forwardMaximum[std::min (last, k + above)]);
    for (int k = below; k < bins - above; ++k)
        windowMaximum[k] = std::max (backwardMaximum[k - below], forwardMaximum[k + above]);
    for (int k = std::max (below, bins - above); k < bins; ++k)
        windowMaximum[k] = std::max (backwardMaximum[k - below], forwardMaximum[last]);

    // A box of the same width over the steps, from running sums in double.
    double* __restrict sum = sums.get();
    sum[0] = 0.0;
    for (int k = 0; k < bins; ++k)
        sum[k + 1] = sum[k] + windowMaximum[k];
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

    float peak = 0.0f;
    for (int k = 0; k < bins; ++k)
        peak = std::max (peak, smooth[k]);
    const float floor = std::max (peak * envelopeFloor, 1.0e-30f);
    float* __restrict reciprocal = inverses.get();
    for (int k = 0; k < bins; ++k)
    {
        smooth[k] = std::max (smooth[k], floor);
        reciprocal[k] = 1.0f / smooth[k];
    }
}

} // namespace tavrin
