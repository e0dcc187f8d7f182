/*
 * Plays blocks through the plugin processor while its parameters change, and expects no heap
 * request once one block has gone through. Each case pairs a prepared block size with a host block
 * size and gets its own processor. Preparing, looking up parameters and the first block come
 * before the meter is made, so whatever they allocate is left out of the count.
 */
#include "tests/support/AllocationMeter.h"

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Once the first block has run, processBlock allocates nothing: not in the
// parameter hand-over, the chunking, the chain or the read-outs, for any host
// block size (larger than prepared too), with parameter changes and host bypass.
TEST (ProcessorRealtime, NoAllocationInProcessBlockAfterTheFirstBlock)
{
    // Declared before the processors so that JUCE's message handling is set up first and is taken
    // down after they are gone.
    juce::ScopedJuceInitialiser_GUI juce;

    struct Case
    {
        int prepared, host;
    };
    for (const auto& c : { Case { 512, 1 }, Case { 512, 64 }, Case { 512, 512 }, Case { 4096, 4096 },
                           Case { 512, 4096 }, Case { 64, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.prepared << ", host block " << c.host);
        tavrin::TavrinPlessaAudioProcessor processor;
        processor.prepareToPlay (48000.0, c.prepared);
        juce::AudioBuffer<float> buffer (2, c.host);
        juce::MidiBuffer midi;
        auto& tree = processor.parameterTree;
        auto* mix = tree.getRawParameterValue ("MIX");
        auto* bypass = tree.getRawParameterValue ("BYPASS");
        auto* mode = tree.getRawParameterValue ("MODE");
        auto* key = tree.getRawParameterValue ("KEY");
        auto* detail = tree.getRawParameterValue ("DETAIL");

        processor.processBlock (buffer, midi);

        // Half a second of blocks, but at least 8: a 4096-sample block would give 5, too few to
        // reach the bypassed call at block 5.
        const int blocks = std::max (8, 48000 / c.host / 2);
        tavrin::test::AllocationMeter meter;
        for (int block = 0; block < blocks; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.host; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.02f * static_cast<float> (block * c.host + i + ch)));
            // The NaN goes in after the fill, at blocks 3, 16, 29 and so on; the next fill
            // overwrites the buffer, so later input is finite again.
            if (block % 13 == 3)
                buffer.setSample (0, 0, std::nanf (""));
            // These stores write the parameters' atomic values directly, so the loop itself sends
            // no change notifications.
            mix->store (block % 7 == 0 ? 0.2f : 1.0f);
            bypass->store (block % 50 > 40 ? 1.0f : 0.0f);
            mode->store (static_cast<float> (block % 4));
            key->store (static_cast<float> (block % 12));
            detail->store (block % 3 == 0 ? 0.9f : 0.35f);
            if (block % 17 == 5)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }
        EXPECT_EQ (meter.requests(), 0u);
    }
}
} // namespace
