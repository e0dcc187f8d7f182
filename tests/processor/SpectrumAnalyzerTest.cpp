/*
 * Follows audio through the analyser from end to end: pushToAnalyzer places a block in a
 * two-channel queue, and getSpectrum later moves the queued samples into two rings and eases the
 * band values towards the levels found there. The tests reach directly into the queue, rings,
 * bands and reset flag, either to set up a state or to inspect the result. Each one starts from
 * makeAnalyzer, since a reset still pending would discard the first samples pushed. The input
 * blocks are built so that the expected numbers can be worked out by hand.
 */
#include "processor/SpectrumAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace tavrin
{
namespace
{

constexpr int ringSize = SpectrumAnalyzer::fftSize;

/** A heap-held analyser (its queue and rings are too large for a test's stack), reset already consumed. */
std::unique_ptr<SpectrumAnalyzer> makeAnalyzer (double rate = 48000.0)
{
    auto analyzer = std::make_unique<SpectrumAnalyzer>();
    analyzer->analyzerSampleRate.store (rate);
    SpectrumBands unused {};
    // This throwaway call uses up the pending reset. Without it the test's own first getSpectrum
    // would drop the queued audio and zero any bands set beforehand, as the reset test below
    // shows.
    analyzer->getSpectrum (unused);
    return analyzer;
}

juce::AudioBuffer<float> silentBlock (int samples)
{
    juce::AudioBuffer<float> block (2, samples);
    // A new AudioBuffer does not initialise its samples, so silence has to be written explicitly.
    block.clear();
    return block;
}

// Sample i of channel c is i + c / 4, so a value names both its position and its channel: 3.25 is
// sample 3 of channel 1. These values are exact in float, which lets the tests compare with
// EXPECT_EQ.
juce::AudioBuffer<float> rampBlock (int channels, int samples)
{
    juce::AudioBuffer<float> block (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.setSample (c, i, (float) i + 0.25f * (float) c);
    return block;
}

/** Full-scale sine on both channels; firstSample continues an earlier block's phase. */
juce::AudioBuffer<float> sineBlock (double frequency, double rate, int samples, int firstSample = 0)
{
    juce::AudioBuffer<float> block (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        // The phase comes from the absolute sample index in double, so a block with firstSample
        // 2048 joins a 2048-sample block without a jump.
        const auto s = (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (firstSample + i) / rate);
        block.setSample (0, i, s);
        block.setSample (1, i, s);
    }
    return block;
}

/** Frequency at the centre of a band, from the band's own bin position. */
double bandFrequency (int band, double rate)
{
    // A bin is rate / ringSize wide; at 48000 Hz bin 1.92 gives 1.92 x 48000 / 2048 = 45 Hz.
    return SpectrumAnalyzer::bandBinPosition (band, (float) rate) * rate / ringSize;
}

TEST (SpectrumAnalyzer, MonoBlockFeedsTheSameSamplesToBothQueueChannels)
{
    auto analyzer = makeAnalyzer();
    analyzer->pushToAnalyzer (rampBlock (1, 64));

    ASSERT_EQ (analyzer->analyzerFifo.getNumReady(), 64);
    for (size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (analyzer->analyzerFifoData[0][i], (float) i);
        EXPECT_EQ (analyzer->analyzerFifoData[1][i], (float) i);
    }
}

TEST (SpectrumAnalyzer, StereoBlockKeepsItsChannelsApart)
{
    auto analyzer = makeAnalyzer();
    // The third channel would hold i + 0.5; the checks expect only the values of the first two in
    // the queue.
    analyzer->pushToAnalyzer (rampBlock (3, 8));

    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (analyzer->analyzerFifoData[0][i], (float) i);
        EXPECT_EQ (analyzer->analyzerFifoData[1][i], (float) i + 0.25f);
    }
}

TEST (SpectrumAnalyzer, LongBlockQueuesOnlyItsNewestSamplesThatFit)
{
    struct Case { int freePlaces; int expectedQueued; };
    for (const auto& c : { Case { 8191, 8191 }, Case { 100, 100 }, Case { 0, 0 } })
    {
        SCOPED_TRACE (c.freePlaces);
        auto analyzer = makeAnalyzer();
        // AbstractFifo keeps one slot empty to tell full from empty, so it holds at most
        // fifoCapacity - 1 samples. Filling all but freePlaces of them with silence sets up each
        // case.
        const auto filler = SpectrumAnalyzer::fifoCapacity - 1 - c.freePlaces;
        if (filler > 0)
            analyzer->pushToAnalyzer (silentBlock (filler));
        ASSERT_EQ (analyzer->analyzerFifo.getFreeSpace(), c.freePlaces);

        const auto block = rampBlock (2, 10000);
        analyzer->pushToAnalyzer (block);
        EXPECT_EQ (analyzer->analyzerFifo.getNumReady(), filler + c.expectedQueued);

        // Read everything back: the queued stretch is the block's end, in order.
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // The queued samples may wrap past the end of the storage, so they come back as two
        // stretches that must be joined in this order.
        analyzer->analyzerFifo.prepareToRead (analyzer->analyzerFifo.getNumReady(), start1, size1, start2, size2);
        std::vector<float> queued;
        for (int i = 0; i < size1; ++i) queued.push_back (analyzer->analyzerFifoData[0][(size_t) (start1 + i)]);
        for (int i = 0; i < size2; ++i) queued.push_back (analyzer->analyzerFifoData[0][(size_t) (start2 + i)]);
        // With 100 free places the ramp's samples 9900 to 9999 must follow the filler; the older
        // 9900 samples of the block are dropped.
        for (int i = 0; i < c.expectedQueued; ++i)
            ASSERT_EQ (queued[(size_t) (filler + i)], (float) (10000 - c.expectedQueued + i));
    }
}

TEST (SpectrumAnalyzer, RingsReceiveSanitisedSamples)
{
    auto analyzer = makeAnalyzer();
    juce::AudioBuffer<float> block (2, 5);
    // NaN and infinity must become 0, while finite values are limited to the range -16 to 16 and
    // 0.5 passes unchanged.
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), 40.0f, -40.0f,
                             std::numeric_limits<float>::infinity(), 0.5f };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
            block.setSample (c, i, values[i]);
    analyzer->pushToAnalyzer (block);

    SpectrumBands bands {};
    // The rings are filled here, not in the push, so this call has to come before they are
    // inspected.
    analyzer->getSpectrum (bands);

    const float expected[] = { 0.0f, 16.0f, -16.0f, 0.0f, 0.5f };
    for (size_t ring = 0; ring < 2; ++ring)
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (analyzer->analyzerRings[ring][i], expected[i]) << "ring " << ring << " sample " << i;
    EXPECT_EQ (analyzer->ringWriteIndex, 5);
    EXPECT_EQ (analyzer->ringFill, 5);
}

TEST (SpectrumAnalyzer, ReturnsZerosUntilTheRingsHoldTwoThousandFortyEightSamples)
{
    auto analyzer = makeAnalyzer();
    const auto tone = sineBlock (1000.0, 48000.0, ringSize);
    SpectrumBands bands {};

    // One sample short of a full ring, so the bands must still be zero although the tone itself is
    // loud.
    juce::AudioBuffer<float> head (2, ringSize - 1);
    for (int c = 0; c < 2; ++c)
        head.copyFrom (c, 0, tone, c, 0, ringSize - 1);
    analyzer->pushToAnalyzer (head);
    analyzer->getSpectrum (bands);
    for (auto band : bands)
        ASSERT_EQ (band, 0.0f);

    // The tone's missing last sample completes the 2048 and must be enough to produce a spectrum.
    juce::AudioBuffer<float> last (2, 1);
    for (int c = 0; c < 2; ++c)
        last.copyFrom (c, 0, tone, c, ringSize - 1, 1);
    analyzer->pushToAnalyzer (last);
    analyzer->getSpectrum (bands);
    EXPECT_GT (*std::max_element (bands.begin(), bands.end()), 0.0f);
}

TEST (SpectrumAnalyzer, CallsWithoutAudioScaleEveryBandByPointEightEight)
{
    auto analyzer = makeAnalyzer();
    // Presetting the bands to 1 makes the decay visible without any audio.
    analyzer->analyzerBands.fill (1.0f);
    SpectrumBands bands {};

    float expected = 1.0f;
    int calls = 0;
    while (expected >= 0.01f)
    {
        analyzer->getSpectrum (bands);
        // Written as the same float steps the bands are expected to take, so they can be compared
        // exactly; the power of 0.88 below is a second check with a tolerance for rounding.
        expected = expected + (0.0f - expected) * 0.12f;
        ++calls;
        for (auto band : bands)
            ASSERT_EQ (band, expected);
        ASSERT_NEAR (bands[0], std::pow (0.88, calls), 1e-6);
    }
    // 0.88^36 is about 0.01003, still above the limit, and 0.88^37 is about 0.0088, so the loop
    // ends after 37 calls.
    EXPECT_EQ (calls, 37);
}

TEST (SpectrumAnalyzer, FullScaleSineDrivesItsBandTowardsOneWithTheRiseCoefficient)
{
    constexpr double rate = 48000.0;
    constexpr int band = 30;
    auto analyzer = makeAnalyzer (rate);
    SpectrumBands bands {};

    analyzer->pushToAnalyzer (sineBlock (bandFrequency (band, rate), rate, ringSize));
    analyzer->getSpectrum (bands);
    EXPECT_EQ (bands[band], 0.45f); // target 1 from 0
    // Far away from the tone the windowed level stays below the display floor.
    EXPECT_EQ (bands[0], 0.0f);
    EXPECT_EQ (bands[55], 0.0f);

    // 512 further samples in phase with the first block keep the ring a continuous tone, so the
    // target stays 1 and the band goes from 0.45 to 0.45 + 0.55 x 0.45 = 0.6975.
    analyzer->pushToAnalyzer (sineBlock (bandFrequency (band, rate), rate, 512, ringSize));
    analyzer->getSpectrum (bands);
    EXPECT_FLOAT_EQ (bands[band], 0.6975f);
}

TEST (SpectrumAnalyzer, SilentInputGivesEveryBandTheTargetZero)
{
    auto analyzer = makeAnalyzer();
    // Starting from 1 shows the target: one falling step towards 0 gives 1 - 0.12 = 0.88.
    analyzer->analyzerBands.fill (1.0f);
    analyzer->pushToAnalyzer (silentBlock (ringSize));
    analyzer->ringFill = 0; // rings were already zero; the push fills them with 2048 zeros

    SpectrumBands bands {};
    analyzer->getSpectrum (bands);
    for (auto band : bands)
        EXPECT_EQ (band, 0.88f);
}

TEST (SpectrumAnalyzer, BandPositionsFollowTheSampleRate)
{
    // 8000 Hz: the top band is 0.45 x 8000 = 3600 Hz (bin 921.6); 48000 Hz: 18000 Hz (bin 768), band 0 at bin 1.92.
    EXPECT_NEAR (bandFrequency (55, 8000.0), 3600.0, 0.01);
    // The lowest band stays at 45 Hz at both rates, whereas the top one moves with the rate.
    EXPECT_NEAR (bandFrequency (0, 8000.0), 45.0, 0.001);
    EXPECT_NEAR (SpectrumAnalyzer::bandBinPosition (55, 48000.0f), 768.0f, 0.001f);
    EXPECT_NEAR (bandFrequency (55, 48000.0), 18000.0, 0.01);
    EXPECT_NEAR (SpectrumAnalyzer::bandBinPosition (0, 48000.0f), 1.92f, 1e-5f);

    // A tone at 3600 Hz at an 8000 Hz rate lights the top band.
    auto analyzer = makeAnalyzer (8000.0);
    analyzer->pushToAnalyzer (sineBlock (3600.0, 8000.0, ringSize));
    SpectrumBands bands {};
    analyzer->getSpectrum (bands);
    // One rise step from 0 towards the target 1, as in the sine test above.
    EXPECT_EQ (bands[55], 0.45f);
}

TEST (SpectrumAnalyzer, ResetDiscardsQueuedSamplesAndStartsFromZero)
{
    auto analyzer = makeAnalyzer();
    SpectrumBands bands {};
    analyzer->pushToAnalyzer (sineBlock (1000.0, 48000.0, ringSize));
    analyzer->getSpectrum (bands);
    ASSERT_GT (*std::max_element (bands.begin(), bands.end()), 0.0f);

    // Twice a ring's length of tone is waiting when the reset arrives; had it been kept, the next
    // call would show non-zero bands.
    analyzer->pushToAnalyzer (sineBlock (1000.0, 48000.0, 4096));
    analyzer->analyzerSampleRate.exchange (96000.0);
    analyzer->analyzerResetRequested.exchange (true);
    analyzer->getSpectrum (bands);

    for (auto band : bands)
        EXPECT_EQ (band, 0.0f);
    EXPECT_EQ (analyzer->analyzerFifo.getNumReady(), 0);
    // An empty ring as well as an empty queue proves that the samples were thrown away, not moved
    // on.
    EXPECT_EQ (analyzer->ringFill, 0);
    EXPECT_FALSE (analyzer->analyzerResetRequested.load());
}

TEST (SpectrumAnalyzer, WindowIsSymmetricHannZeroAtBothEnds)
{
    auto analyzer = makeAnalyzer();
    EXPECT_EQ (analyzer->analyzerWindow.front(), 0.0f);
    // The tolerance tells the two Hann forms apart: a periodic window of 2048 would end at about
    // 2.4e-6, a symmetric one at 0 apart from rounding.
    EXPECT_NEAR (analyzer->analyzerWindow.back(), 0.0f, 1e-6f);
    // With an even length the peak lies between the two middle samples, so both are just under 1.
    EXPECT_NEAR (analyzer->analyzerWindow[1023], 1.0f, 1e-5f);
    EXPECT_NEAR (analyzer->analyzerWindow[1024], 1.0f, 1e-5f);
}

} // namespace
} // namespace tavrin
