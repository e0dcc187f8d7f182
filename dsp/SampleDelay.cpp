/*
 * Sizes or silences the ring that process() walks, taking a negative length as zero, a
 * pass-through.
 */
#include "dsp/SampleDelay.h"

#include <algorithm>

namespace tavrin
{

void SampleDelay::setLength (int n)
{
    samples.assign (static_cast<std::size_t> (std::max (0, n)), 0.0f);
    writeIndex = 0;
}

void SampleDelay::clear() noexcept
{
    std::fill (samples.begin(), samples.end(), 0.0f);
    writeIndex = 0;
}

} // namespace tavrin
