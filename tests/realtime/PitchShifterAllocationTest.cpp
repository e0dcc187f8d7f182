#include "tests/support/AllocationMeter.h"

#include "dsp/PitchShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Once configured, the shifter allocates nothing: not while the factor and the formant base change every call, not
// at factor 1, not in reset, and not for call lengths other than 64. The window lengths are those of 22.05, 44.1,
// 48 and 96 kHz: 4234 = 2 x 29 x 73 is one FFTW would transform with an allocating algorithm.
TEST (ShifterRealtime, NoAllocationAfterConfigure)
{
    struct Sizes
    {
        int block, interval;
        bool split;
    };
    for (auto sizes : { Sizes { 2117, 176, true }, Sizes { 4234, 353, true }, Sizes { 4234, 353, false },
                        Sizes { 4608, 384, true }, Sizes { 9216, 768, true } })
    {
        const bool split = sizes.split;
        tavrin::PitchShifter shifter (71821);
        shifter.configure (2, sizes.block, sizes.interval, split);
        shifter.setFormantFactor (1.0f, true);
        std::vector<float> left (1000), right (1000), outLeft (1000), outRight (1000);
        const float* in[2] = { left.data(), right.data() };
        float* out[2] = { outLeft.data(), outRight.data() };

        tavrin::test::AllocationMeter meter;
        int position = 0;
        for (int call = 0; call < 1500; ++call)
        {
            const int n = call % 100 == 99 ? 1000 : 64;
            for (int i = 0; i < n; ++i)
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = 0.3f * std::sin (0.031f * static_cast<float> (position + i));
            shifter.setTransposeFactor (call % 300 < 50 ? 1.0f : std::pow (2.0f, std::sin (0.05f * static_cast<float> (call)) / 6.0f));
            shifter.setFormantBase (call % 2 == 0 ? 0.004f : 0.0f);
            shifter.process (in, n, out, n);
            position += n;
            if (call == 700)
                shifter.reset();
        }
        EXPECT_EQ (meter.requests(), 0u) << sizes.block << (split ? " split" : " whole frames");
    }
}
} // namespace
