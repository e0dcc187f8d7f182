#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavrin
{
namespace
{
using test::TestProcessor;

constexpr int blockSize = 512;

/** Processes blocks of a 1 kHz tone at the given rate; with bands given, polls the spectrum after
    every block as the editor does (an unpolled queue fills up and keeps its oldest samples, which
    here are the chain's latency of silence). */
void processTone (TestProcessor& processor, double rate, int blocks, SpectrumBands* bands = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto s = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * blockSize + i) / rate);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        processor.processBlock (buffer, midi);
        if (bands != nullptr)
            processor.getSpectrum (*bands);
    }
}

/** Enough blocks at 48 kHz for the tone to come through the chain's latency and fill the rings. */
constexpr int blocksPastLatency = 40;

bool allZero (const SpectrumBands& bands)
{
    return std::all_of (bands.begin(), bands.end(), [] (float b) { return b == 0.0f; });
}

TEST (ProcessorSpectrum, ProcessedBlocksFeedTheSpectrum)
{
    TestProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    SpectrumBands bands {};
    processTone (processor, 48000.0, blocksPastLatency, &bands);

    const auto loudest = std::max_element (bands.begin(), bands.end()) - bands.begin();
    EXPECT_GT (bands[(size_t) loudest], 0.0f);
    // The band nearest 1 kHz (band 29 at 48 kHz) or a neighbour carries the tone.
    EXPECT_NEAR ((double) loudest, 29.0, 2.0);
}

TEST (ProcessorSpectrum, NothingIsQueuedBeforePreparation)
{
    TestProcessor processor;
    processTone (processor, 44100.0, 16);
    SpectrumBands bands {};
    processor.getSpectrum (bands);
    EXPECT_TRUE (allZero (bands));
}

TEST (ProcessorSpectrum, PrepareToPlayDiscardsWhatWasQueuedAndStartsFromZero)
{
    TestProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    SpectrumBands bands {};
    processTone (processor, 48000.0, blocksPastLatency, &bands);
    ASSERT_FALSE (allZero (bands));

    processTone (processor, 48000.0, 8); // queued, then dropped by the new preparation
    processor.prepareToPlay (96000.0, blockSize);
    EXPECT_EQ (processor.analyzerSampleRate.load(), 96000.0);
    processor.getSpectrum (bands);
    EXPECT_TRUE (allZero (bands));

    // The display comes back from the new rate's audio once it is through the chain.
    processTone (processor, 96000.0, 2 * blocksPastLatency, &bands);
    EXPECT_FALSE (allZero (bands));
}

TEST (ProcessorSpectrum, ResetRequestFromANewEditorStartsFromZero)
{
    TestProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    SpectrumBands bands {};
    processTone (processor, 48000.0, blocksPastLatency, &bands);
    ASSERT_FALSE (allZero (bands));

    processor.analyzerResetRequested.exchange (true);
    processor.getSpectrum (bands);
    EXPECT_TRUE (allZero (bands));
    EXPECT_FALSE (processor.analyzerResetRequested.load());
}

TEST (ProcessorSpectrum, UnsupportedRateFallsBackTo44100ForTheBands)
{
    TestProcessor processor;
    EXPECT_EQ (processor.analyzerSampleRate.load(), 44100.0);
    processor.prepareToPlay (400000.0, blockSize);
    EXPECT_EQ (processor.analyzerSampleRate.load(), 44100.0);
    EXPECT_TRUE (processor.analyzerResetRequested.load());
}

TEST (Programs, RowsReadThroughTheValueTextAsTabled)
{
    // Program rows as the value texts show them, columns in writing order.
    const char* const texts[4][9] = {
        { "0.0 dB", "34%", "35%", "60.3 ms", "Off", "+0.4 dB", "18%", "85%", "48%" },
        { "-0.3 dB", "52%", "75%", "17.3 ms", "Off", "+1.1 dB", "35%", "45%", "25%" },
        { "+1.4 dB", "62%", "56%", "34.6 ms", "Off", "-0.6 dB", "28%", "65%", "40%" },
        { "-0.5 dB", "58%", "88%", "6.8 ms", "Off", "+3.1 dB", "48%", "55%", "44%" },
    };
    TestProcessor processor;
    for (int program = 0; program < 4; ++program)
    {
        processor.setCurrentProgram (program);
        for (size_t c = 0; c < modePresetParameterIds.size(); ++c)
            EXPECT_EQ (processor.parameterTree.getParameter (modePresetParameterIds[c])->getCurrentValueAsText(),
                       texts[program][c]) << "program " << program << " " << modePresetParameterIds[c];
        EXPECT_EQ (processor.parameterTree.getParameter ("MODE")->getCurrentValueAsText(), vocalModeNames[(size_t) program]);
    }
}

} // namespace
} // namespace tavrin
