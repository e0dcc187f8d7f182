#include "tests/support/AllocationMeter.h"

#include "dsp/VocalChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The chain with the tone stage allocates nothing once prepared: through loud, sibilant, harsh,
// quiet and silent passages, control and mode changes, and views shorter or longer than prepared.
TEST (ToneStageRealtime, NoAllocationAfterPrepare)
{
    for (int hostBlock : { 1, 64, 512, 3000 })
    {
        tavrin::VocalChain chain;
        chain.prepare (48000.0, 512);
        const int blocks = 60000 / hostBlock + 8; // 1.25 s: every passage and a silent gap
        std::vector<float> left (static_cast<size_t> (hostBlock)), right (static_cast<size_t> (hostBlock));
        float* channels[2] = { left.data(), right.data() };

        tavrin::test::AllocationMeter meter;
        for (int block = 0; block < blocks; ++block)
        {
            for (int i = 0; i < hostBlock; ++i)
            {
                const int n = block * hostBlock + i;
                const int passage = (n / 12000) % 4; // voiced, sibilant, loud, silent
                const float t = static_cast<float> (n);
                float x = 0.0f;
                if (passage == 0)
                    x = 0.2f * std::sin (0.03f * t) + 0.05f * std::sin (0.45f * t);
                else if (passage == 1)
                    x = 0.3f * std::sin (2.2f * t) + 0.1f * std::sin (1.3f * t);
                else if (passage == 2)
                    x = 0.95f * std::sin (0.05f * t);
                left[static_cast<size_t> (i)] = x;
                right[static_cast<size_t> (i)] = -x;
            }
            auto& tone = chain.toneStage;
            tone.detailTarget = static_cast<float> (block % 5) * 0.25f;
            tone.smoothTarget = static_cast<float> (block % 3) * 0.5f;
            if (chain.snapPending)
            {
                tone.detailCurrent = tone.detailTarget;
                tone.smoothCurrent = tone.smoothTarget;
            }
            chain.setParameters (block % 2 == 0 ? 1.0f : 0.3f, 0.4f, 0.9f, 0.0f, 0.0f, 0.0f, 1.0f, (block / 7) % 4);
            juce::AudioBuffer<float> view (channels, 2, hostBlock);
            chain.process (view);
        }
        EXPECT_EQ (meter.requests(), 0u) << "host block " << hostBlock;
    }
}
} // namespace
