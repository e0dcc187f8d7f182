#include "tests/support/AllocationMeter.h"

#include "dsp/VocalChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The chain allocates nothing once prepared: not in the hand-over, not in process,
// whatever the view's length (larger than prepared too) or channel count.
TEST (ChainRealtime, NoAllocationAfterPrepare)
{
    for (int hostBlock : { 1, 64, 512, 3000 })
    {
        tavrin::VocalChain chain;
        chain.prepare (48000.0, 512);
        std::vector<float> left (static_cast<size_t> (hostBlock)), right (static_cast<size_t> (hostBlock));
        float* channels[2] = { left.data(), right.data() };

        tavrin::test::AllocationMeter meter;
        for (int block = 0; block < 200; ++block)
        {
            for (int i = 0; i < hostBlock; ++i)
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] =
                    0.5f * std::sin (0.02f * static_cast<float> (block * hostBlock + i));
            chain.bypass = block % 50 > 40;
            chain.setParameters (0.7f, 0.4f, 0.6f, 1.0f, 0.5f, 0.5f, block % 7 == 0 ? 0.2f : 1.0f, block % 4);
            juce::AudioBuffer<float> view (channels, block % 3 == 0 ? 1 : 2, hostBlock);
            chain.process (view);
        }
        EXPECT_EQ (meter.requests(), 0u) << "host block " << hostBlock;
    }
}
} // namespace
