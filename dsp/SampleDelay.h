#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin
{

/** Fixed delay of whole samples; the length of the line is the delay. */
struct SampleDelay
{
    std::vector<float> samples;
    int32_t writeIndex = 0;

    /** Sets the delay to n samples of silence; allocates, so only preparation calls it. */
    void setLength (int n);

    /** Silences the line and rewinds it; the length stays. */
    void clear() noexcept;

    /** Returns the sample stored n calls ago and stores x; an empty line passes x through. */
    float process (float x) noexcept
    {
        if (samples.empty())
            return x;
        const float y = samples[static_cast<std::size_t> (writeIndex)];
        samples[static_cast<std::size_t> (writeIndex)] = x;
        if (++writeIndex == static_cast<int32_t> (samples.size()))
            writeIndex = 0;
        return y;
    }
};

} // namespace tavrin
