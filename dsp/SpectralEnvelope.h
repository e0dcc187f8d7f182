#pragma once

#include "dsp/FftwArray.h"

namespace tavrin
{

/** Spectral envelope of a magnitude spectrum through its harmonic peaks: a running maximum one harmonic spacing wide
    turns the comb into steps that meet halfway between harmonics, and a box of the same width turns the steps into
    straight lines from peak to peak. Floored 100 dB below its peak; kept with its inverse. */
class SpectralEnvelope
{
public:
    /** Sizes the buffers for a spectrum of bins values; allocates. */
    void configure (int bins);
    /** The envelope of magnitude (not negative) over a smoothing width of width bins (2 up to a quarter of the bins). */
    void estimate (const float* magnitude, int width) noexcept;

    const float* level() const noexcept { return levels.get(); }
    const float* inverse() const noexcept { return inverses.get(); }

private:
    void runningMaximum (const float* magnitude, int width) noexcept;
    void boxMean (int width) noexcept;

    int binCount = 0;
    FftwArray<float> levels, inverses;
    FftwArray<float> spans;   // maxima over power-of-two spans of the padded magnitudes
    FftwArray<float> maximum; // the running maximum
    FftwArray<double> sums;   // running sums of it, bins + 1
};

} // namespace tavrin
