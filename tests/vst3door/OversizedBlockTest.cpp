// A host that sends more samples in one process call than it declared in setupProcessing gets the
// audio it would have got from the same samples in legal blocks, bit for bit. Under
// AddressSanitizer (scripts/sanitizers.sh) this also shows that nothing is written past a buffer.

#include "tests/vst3door/RawHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavrin::test::vst3
{
namespace
{
struct OversizedCase
{
    int declared, sent, calls;
};

/** A vowel-like tone with a slow glide and a little noise, the same in every run. */
void fillVoice (StereoBlock& block)
{
    uint32_t noise = 12345;
    double phase = 0.0;
    for (size_t i = 0; i < block.input[0].size(); ++i)
    {
        const double hz = 180.0 + 40.0 * std::sin (2.0 * 3.141592653589793 * 0.7 * (double) i / 48000.0);
        phase += 2.0 * 3.141592653589793 * hz / 48000.0;
        noise = noise * 1664525u + 1013904223u;
        const auto hiss = 0.01f * ((float) (noise >> 8) / 8388608.0f - 1.0f);
        const auto voice = (float) (0.4 * std::sin (phase) + 0.15 * std::sin (3.0 * phase));
        block.input[0][i] = voice + hiss;
        block.input[1][i] = 0.9f * voice - hiss;
    }
}

double energy (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (auto s : samples)
        sum += (double) s * s;
    return sum;
}

TEST (OversizedBlock, IsProcessedAsTheSameAudioInLegalBlocks)
{
    // Several calls each, so that the output runs well past the chain's latency. A host that
    // declares no samples at all gets pieces of one sample.
    for (const auto& c : { OversizedCase { 512, 4097, 6 }, OversizedCase { 64, 8192, 3 }, OversizedCase { 0, 2048, 6 } })
    {
        SCOPED_TRACE (std::to_string (c.sent) + " samples after declaring " + std::to_string (c.declared));
        const int total = c.sent * c.calls;

        StereoBlock oversized (total), legal (total);
        fillVoice (oversized);
        fillVoice (legal);

        Instance a, b;
        a.startProcessing (48000.0, c.declared);
        b.startProcessing (48000.0, c.declared);

        // The legal blocks split each oversized call as the declared maximum allows.
        for (int call = 0; call < total; call += c.sent)
        {
            ASSERT_EQ (a.process (oversized, call, c.sent), Steinberg::kResultTrue);
            const int legalBlock = std::max (1, c.declared);
            for (int start = call; start < call + c.sent; start += legalBlock)
                ASSERT_EQ (b.process (legal, start, std::min (legalBlock, call + c.sent - start)), Steinberg::kResultTrue);
        }

        for (size_t channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel));
            EXPECT_GT (energy (legal.output[channel]), 0.01 * energy (legal.input[channel])) << "the comparison covers the processed voice";
            EXPECT_EQ (oversized.output[channel], legal.output[channel]);
        }
    }
}

TEST (OversizedBlock, NegativeSampleCountProcessesNothing)
{
    Instance instance;
    instance.startProcessing (48000.0, 512);
    StereoBlock block (512);
    for (auto& channel : block.output)
        std::fill (channel.begin(), channel.end(), 0.25f);

    EXPECT_EQ (instance.process (block, 0, -1), Steinberg::kResultTrue);
    for (const auto& channel : block.output)
        EXPECT_EQ (std::count (channel.begin(), channel.end(), 0.25f), 512);
}

} // namespace
} // namespace tavrin::test::vst3
