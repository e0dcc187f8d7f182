#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tavrin
{
namespace
{
using test::TestProcessor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
/** Long enough for thousands of audio blocks to overlap restores, programs and spectrum polls. */
constexpr auto runTime = std::chrono::milliseconds (2500);
/** The editor's poll interval: 30 Hz. */
constexpr auto pollInterval = std::chrono::milliseconds (33);

/** One audio thread processing a tone while the calling thread plays the message thread: it
    polls the spectrum at 30 Hz and, between polls, restores saved states and picks programs. */
TEST (Concurrency, AudioThreadRunsWhileStateProgramsAndSpectrumChange)
{
    TestProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // Saved blocks to alternate between, made before the audio thread starts.
    juce::MemoryBlock blocks[2];
    processor.setCurrentProgram (0);
    test::setParameter (processor.parameterTree, "MIX", 0.4f);
    processor.getStateInformation (blocks[0]);
    processor.setCurrentProgram (3);
    test::setParameter (processor.parameterTree, "HARMONY", 0.5f);
    test::setParameter (processor.parameterTree, "KEY", 7.0f);
    processor.getStateInformation (blocks[1]);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<bool> outputFinite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stop.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto s = 0.5f * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        outputFinite.store (false);
            blocksProcessed.fetch_add (1);
        }
    });

    SpectrumBands bands {};
    int polls = 0, restores = 0;
    const auto end = std::chrono::steady_clock::now() + runTime;
    auto nextPoll = std::chrono::steady_clock::now();

    while (std::chrono::steady_clock::now() < end)
    {
        if (std::chrono::steady_clock::now() >= nextPoll)
        {
            processor.getSpectrum (bands);
            for (auto band : bands)
                ASSERT_TRUE (band >= 0.0f && band <= 1.0f);
            ++polls;
            nextPoll += pollInterval;
        }

        const auto& block = blocks[restores % 2];
        processor.setStateInformation (block.getData(), (int) block.getSize());
        processor.setCurrentProgram (restores % 4);
        ++restores;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop.store (true);
    audio.join();

    EXPECT_TRUE (outputFinite.load());
    EXPECT_GT (blocksProcessed.load(), 100);
    EXPECT_GE (polls, 60);
    EXPECT_GT (restores, 100);
    EXPECT_TRUE (processor.parameterTree.getRawParameterValue ("MODE")->load() >= 0.0f);
}

} // namespace
} // namespace tavrin
