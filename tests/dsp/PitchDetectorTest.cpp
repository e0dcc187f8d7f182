#include "dsp/PitchDetector.h"

#include "tests/support/NoteMeasure.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using tavrin::PitchDetector;
using tavrin::test::centsBetween;

namespace
{

std::vector<float> sine (double rate, int samples, double hz, float amplitude)
{
    std::vector<float> x (static_cast<size_t> (samples));
    for (int i = 0; i < samples; ++i)
        x[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return x;
}

/** Results of every analysis while the signal is pushed through a freshly prepared detector. */
struct Analysis
{
    int sample; // 1-based count of pushed samples
    float hz;
    float confidence;
};

bool analysedOnLastPush (const PitchDetector& d)
{
    // hopCounter returns to 0 only when an analysis has just run on a stored value.
    return d.decimationCounter == 0 && d.hopCounter == 0 && d.fillCount > 0;
}

std::vector<Analysis> analyse (double rate, const std::vector<float>& x)
{
    PitchDetector d;
    d.prepare (rate);
    std::vector<Analysis> out;
    for (size_t i = 0; i < x.size(); ++i)
    {
        d.pushSample (x[i]);
        if (analysedOnLastPush (d))
            out.push_back ({ static_cast<int> (i + 1), d.frequencyHz, d.confidence });
    }
    return out;
}

/** Writes a sine at the analysis rate straight into the ring, filling it, so analyse() sees it alone. */
void loadRing (PitchDetector& d, double hz)
{
    for (int i = 0; i < PitchDetector::ringSize; ++i)
        d.decimatedRing[static_cast<size_t> (i)] = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / d.analysisRate));
    d.writePosition = 0;
    d.fillCount = PitchDetector::ringSize;
}
} // namespace

TEST (PitchDetectorPrepare, DerivedValuesPerRate)
{
    struct Case { double rate; int factor; double analysisRate; int window, maxLag, minLag, needed, hop, delay; };
    const Case cases[] = {
        { 8000, 1, 8000, 256, 133, 7, 391, 32, 195 },
        { 16000, 1, 16000, 512, 255, 14, 769, 64, 384 },
        { 44100, 4, 11025, 353, 183, 10, 538, 44, 1074 },
        { 48000, 4, 12000, 384, 200, 10, 586, 48, 1170 },
        { 96000, 8, 12000, 384, 200, 10, 586, 48, 2340 },
    };
    for (const auto& c : cases)
    {
        PitchDetector d;
        d.prepare (c.rate);
        EXPECT_EQ (d.sampleRate, c.rate);
        EXPECT_EQ (d.decimationFactor, c.factor) << c.rate;
        EXPECT_EQ (d.analysisRate, c.analysisRate) << c.rate;
        EXPECT_EQ (d.windowLength, c.window) << c.rate;
        EXPECT_EQ (d.maxLag, c.maxLag) << c.rate;
        EXPECT_EQ (d.minLag, c.minLag) << c.rate;
        EXPECT_EQ (d.neededSamples, c.needed) << c.rate;
        EXPECT_EQ (d.hopSize, c.hop) << c.rate;
        EXPECT_EQ (static_cast<int> (std::round ((d.neededSamples - 1) * 0.5 * d.decimationFactor)), c.delay) << c.rate;
        EXPECT_EQ (d.dcPole, static_cast<float> (std::exp (-juce::MathConstants<double>::twoPi * 35.0 / c.rate))) << c.rate;
        EXPECT_LE (d.neededSamples, 833);
    }
}

TEST (PitchDetectorPrepare, BadRatesConfigureAs44100)
{
    for (double rate : { 0.0, -48000.0, 7999.0, 500000.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity() })
    {
        PitchDetector d;
        d.prepare (rate);
        EXPECT_EQ (d.sampleRate, 44100.0) << rate;
        EXPECT_EQ (d.analysisRate, 11025.0) << rate;
        EXPECT_EQ (d.neededSamples, 538) << rate;
    }
    PitchDetector edge;
    edge.prepare (384000.0);
    EXPECT_EQ (edge.sampleRate, 384000.0);
    EXPECT_EQ (edge.decimationFactor, 32);
}

TEST (PitchDetectorTiming, FirstAnalysisAtSample2344ThenEvery192)
{
    const auto runs = analyse (48000.0, sine (48000.0, 2344 + 192 * 10, 220.0, 0.5f));
    ASSERT_EQ (runs.size(), 11u);
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ (runs[i].sample, 2344 + 192 * static_cast<int> (i));

    PitchDetector d;
    d.prepare (48000.0);
    const auto x = sine (48000.0, 2344, 220.0, 0.5f);
    for (int i = 0; i < 2343; ++i)
        d.pushSample (x[static_cast<size_t> (i)]);
    EXPECT_EQ (d.frequencyHz, 0.0f) << "nothing is reported while the ring fills";
    d.pushSample (x[2343]);
    EXPECT_GT (d.frequencyHz, 0.0f);
}

/** A tone of the given partials: amplitude falls as 1 / h^rolloff, nothing above 4 kHz. */
std::vector<float> tone (double rate, int samples, double hz, int partials, int rolloff)
{
    std::vector<float> x (static_cast<size_t> (samples), 0.0f);
    for (int h = 1; h <= partials && h * hz < 4000.0; ++h)
    {
        const double a = 0.4 / std::pow (h, rolloff);
        for (int i = 0; i < samples; ++i)
            x[static_cast<size_t> (i)] += static_cast<float> (a * std::sin (juce::MathConstants<double>::twoPi * h * hz * i / rate));
    }
    return x;
}

// Every analysis once the median is full lies near the tone, confidently. Up to 700 Hz the
// estimate is within 5 cents for sines and for bright tones (partials 1/h). Above, the period is
// only 11 to 17 decimated samples and the running-mean normalisation tilts the three points of
// the parabolic refinement, which reads up to about 9 cents sharp at 1100 Hz; there, and for
// tones whose upper partials are soft (1/h^2), the bar is 10 cents. (Bright tones above about
// 750 Hz have no dip below 0.12 at their period and read an octave low: not covered.)
// At 44100 Hz the lowest band starts at 62 Hz: a 60 Hz period (183.75 decimated samples) is
// longer than the longest lag there (183).
TEST (PitchDetectorAccuracy, SteadyTonesWithinTolerance)
{
    struct Band { double lowHz, highHz; int partials, rolloff; double cents; float confidence; };
    const Band bands[] = {
        { 60, 700, 1, 1, 5.0, 0.98f },  { 60, 700, 8, 1, 5.0, 0.95f },
        { 700, 1100, 1, 1, 10.0, 0.96f }, { 700, 1100, 8, 2, 10.0, 0.95f },
    };
    const double rates[] = { 44100, 48000, 96000 };
    constexpr int tonesPerBand = 9;
    for (double rate : rates)
        for (const auto& b : bands)
            for (int k = 0; k < tonesPerBand; ++k)
            {
                const double low = rate == 44100 ? std::max (b.lowHz, 62.0) : b.lowHz;
                const double hz = low * std::pow (b.highHz / low, k / (tonesPerBand - 1.0));
                const auto runs = analyse (rate, tone (rate, static_cast<int> (0.1 * rate), hz, b.partials, b.rolloff));
                ASSERT_GT (runs.size(), 4u);
                for (size_t i = 2; i < runs.size(); ++i)
                {
                    ASSERT_GT (runs[i].hz, 0.0f) << rate << " Hz rate, " << b.partials << " partials at " << hz;
                    EXPECT_NEAR (centsBetween (runs[i].hz, hz), 0.0, b.cents)
                        << rate << " Hz rate, " << b.partials << " partials at " << hz;
                    EXPECT_GT (runs[i].confidence, b.confidence) << rate << " Hz rate, " << b.partials << " partials at " << hz;
                }
            }
}

TEST (PitchDetectorAccuracy, Sine220ChoosesLag55WithFullConfidence)
{
    PitchDetector d;
    d.prepare (48000.0);
    for (float v : sine (48000.0, 9600, 220.0, 0.5f))
        d.pushSample (v);
    EXPECT_NEAR (d.frequencyHz, 220.0f, 0.1f);
    EXPECT_GT (d.confidence, 0.99f);
    // The dip of the difference function sits at the period, 12000 / 220 = 54.5 lags.
    EXPECT_LT (d.difference[55], 0.05f);
    EXPECT_LT (d.difference[54], 0.05f);
}

TEST (PitchDetectorRange, FortyHertzIsUnvoiced)
{
    for (const auto& a : analyse (48000.0, sine (48000.0, 12000, 40.0, 0.5f)))
    {
        EXPECT_EQ (a.hz, 0.0f);
        EXPECT_EQ (a.confidence, 0.0f);
    }
}

// 1500 Hz has a period of 8 decimated samples, below the shortest lag: the first dip is at 16.
TEST (PitchDetectorRange, FifteenHundredHertzReadsAnOctaveDown)
{
    const auto runs = analyse (48000.0, sine (48000.0, 9600, 1500.0, 0.5f));
    ASSERT_GT (runs.size(), 3u);
    for (size_t i = 2; i < runs.size(); ++i)
        EXPECT_NEAR (centsBetween (runs[i].hz, 750.0), 0.0, 5.0);
}

TEST (PitchDetectorRange, SilenceAndNearSilenceAreUnvoiced)
{
    // A sine of amplitude a has a mean square of a^2 / 2 against the 2.5e-8 floor.
    struct Case { float amplitude; bool voiced; };
    for (const auto& c : { Case { 0.0f, false }, Case { 2.0e-4f, false }, Case { 3.0e-4f, true } })
    {
        const auto runs = analyse (48000.0, sine (48000.0, 9600, 220.0, c.amplitude));
        ASSERT_FALSE (runs.empty());
        for (size_t i = 1; i < runs.size(); ++i)
        {
            EXPECT_EQ (runs[i].hz > 0.0f, c.voiced) << c.amplitude;
            if (! c.voiced)
            {
                EXPECT_EQ (runs[i].confidence, 0.0f);
            }
        }
    }
}

// A strong tone with a weak component an octave below: the shallow first dip at the upper
// period gives way to the deep dip at twice its lag.
TEST (PitchDetectorOctave, DeeperDipAtTwiceTheLagWins)
{
    std::vector<float> x (9600);
    for (size_t i = 0; i < x.size(); ++i)
        {
        const auto t = static_cast<double> (i) / 48000.0;
        x[i] = static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t) + 0.075 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * t));
    }
    PitchDetector d;
    d.prepare (48000.0);
    for (float v : x)
        d.pushSample (v);
    EXPECT_LT (d.difference[55], 0.12f) << "the upper period is a dip below the threshold";
    EXPECT_GT (d.difference[55], 0.015f);
    EXPECT_NEAR (centsBetween (d.frequencyHz, 110.0), 0.0, 5.0);
}

// The median of the last three notes: first the estimate itself, then the higher of two, then
// the middle of three; an unvoiced analysis starts the sequence afresh.
TEST (PitchDetectorMedian, SequenceAfterResetAndAfterUnvoiced)
{
    PitchDetector d;
    d.prepare (48000.0);
    struct Step { double loadedHz; double expectedHz; int count; };
    const Step steps[] = {
        { 200.0, 200.0, 1 }, { 180.0, 200.0, 2 }, { 300.0, 200.0, 3 }, { 250.0, 250.0, 3 },
        { 0.0, 0.0, 0 }, { 150.0, 150.0, 1 }, { 400.0, 400.0, 2 },
    };
    for (const auto& s : steps)
    {
        if (s.loadedHz > 0.0)
            loadRing (d, s.loadedHz);
        else
            d.decimatedRing.fill (0.0f);
        d.analyse();
        EXPECT_EQ (d.noteCount, s.count) << s.loadedHz;
        if (s.expectedHz == 0.0)
        {
            EXPECT_EQ (d.frequencyHz, 0.0f);
            EXPECT_EQ (d.confidence, 0.0f);
            EXPECT_EQ (d.notePosition, 0);
        }
        else
        {
            EXPECT_NEAR (centsBetween (d.frequencyHz, s.expectedHz), 0.0, 2.0) << s.loadedHz;
        }
    }
}

TEST (PitchDetectorReset, ClearsRunningStateAndKeepsConfiguration)
{
    PitchDetector d;
    d.prepare (44100.0);
    for (float v : sine (44100.0, 6000, 330.0, 0.5f))
        d.pushSample (v);
    ASSERT_GT (d.frequencyHz, 0.0f);
    d.reset();
    EXPECT_EQ (d.frequencyHz, 0.0f);
    EXPECT_EQ (d.confidence, 0.0f);
    EXPECT_EQ (d.fillCount, 0);
    EXPECT_EQ (d.writePosition, 0);
    EXPECT_EQ (d.noteCount, 0);
    EXPECT_EQ (d.neededSamples, 538);
    for (float v : d.decimatedRing)
        ASSERT_EQ (v, 0.0f);

    // After the reset the first analysis comes as late as after a preparation.
    int first = 0;
    const auto x = sine (44100.0, 6000, 330.0, 0.5f);
    for (size_t i = 0; i < x.size() && first == 0; ++i)
    {
        d.pushSample (x[i]);
        if (analysedOnLastPush (d))
            first = static_cast<int> (i + 1);
    }
    EXPECT_EQ (first, 538 * 4);
}

namespace
{
/** The estimate of one analysis as the detector's description gives it, step by step and in full: the whole
    difference function summed in order, then the search, the octave check and the note median. */
struct ReferenceAnalysis
{
    std::vector<float> recentNotes = std::vector<float> (3, 0.0f);
    int noteCount = 0, notePosition = 0;
    float hz = 0.0f, confidence = 0.0f;

    void unvoiced()
    {
        hz = confidence = 0.0f;
        noteCount = notePosition = 0;
    }

    void analyse (const PitchDetector& detector)
    {
        const int n = detector.neededSamples, w = detector.windowLength, longest = detector.maxLag;
        const float* x = detector.analysisBuffer.data();
        double energy = 0.0;
        for (int i = 0; i < n; ++i)
            energy += static_cast<double> (x[i] * x[i]);
        if (energy / n < 2.5e-8)
            return unvoiced();
        std::vector<float> d (static_cast<size_t> (longest + 1));
        d[0] = 1.0f;
        double running = 0.0;
        for (int t = 1; t <= longest; ++t)
        {
            const int offset = (longest - t) / 2;
            double s = 0.0;
            for (int k = 0; k < w; ++k)
            {
                const auto e = static_cast<double> (x[offset + k] - x[offset + k + t]);
                s += e * e;
            }
            running += s;
            d[static_cast<size_t> (t)] = static_cast<float> (t * s / std::max (running, 1e-20));
        }
        auto at = [&d] (int t) { return d[static_cast<size_t> (t)]; };
        int chosen = -1, best = detector.minLag;
        for (int t = detector.minLag; t < longest && chosen < 0; ++t)
        {
            if (at (t) < 0.12f)
            {
                while (t + 1 < longest && at (t) > at (t + 1))
                    ++t;
                chosen = t;
            }
            else if (at (t) < at (best))
                best = t;
        }
        if (chosen < 0)
        {
            if (at (best) > 0.25f)
                return unvoiced();
            chosen = best;
        }
        auto shift = [&at] (int t) {
            const float p = at (t - 1), q = at (t), r = at (t + 1), den = (p - 2.0f * q) + r;
            return std::abs (den) > 1e-9f ? std::clamp ((p - r) * 0.5f / den, -0.5f, 0.5f) : 0.0f;
        };
        auto minimum = [&] (int t) { return at (t) - 0.25f * (at (t - 1) - at (t + 1)) * shift (t); };
        if (minimum (chosen) > 0.015f && 2 * chosen + 2 < longest)
        {
            int h = 2 * chosen;
            for (int k = 2 * chosen - 2; k <= 2 * chosen + 2; ++k)
                if (at (h) > at (k))
                    h = k;
            if (0.35f * minimum (chosen) > minimum (h))
                chosen = h;
        }
        const float f = static_cast<float> (detector.analysisRate) / (static_cast<float> (chosen) + shift (chosen));
        if (! (f >= 59.0f && f <= 1120.0f))
            return unvoiced();
        recentNotes[static_cast<size_t> (notePosition)] = 12.0f * std::log2 (f / 440.0f) + 69.0f;
        notePosition = (notePosition + 1) % 3;
        noteCount = std::min (noteCount + 1, 3);
        std::vector<float> sorted (recentNotes.begin(), recentNotes.begin() + noteCount);
        std::sort (sorted.begin(), sorted.end());
        hz = 440.0f * std::pow (2.0f, (sorted[static_cast<size_t> (noteCount / 2)] - 69.0f) / 12.0f);
        confidence = std::clamp (1.0f - at (chosen), 0.0f, 1.0f);
    }
};
} // namespace

// Every analysis of the test voice (the sung phrase, then noise, then silence) and of tones that take the search's
// other ways (a soft high tone without a dip below 0.12, a sine above the shortest lag's range, a tone at the
// longest lag), at three rates, gives the estimate the description gives with the whole difference function summed
// in order: the detector computes only the lags its search reaches, and sums each lag in another order. Within a
// millionth: the sums' rounding, nothing more.
TEST (PitchDetectorReference, EveryAnalysisMatchesTheFullDescribedComputation)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto x = tavrin::test::makeSungPhrase (rate, static_cast<int> (1.8 * rate));
        const int stretch = static_cast<int> (0.2 * rate);
        for (const auto& part : { tavrin::test::makeNoise (5, stretch, 0.2), tone (rate, stretch, 1000.0, 8, 2),
                                  tone (rate, stretch, 1500.0, 1, 1), tone (rate, stretch, 60.0, 8, 1) })
            x.insert (x.end(), part.begin(), part.end());
        x.insert (x.end(), static_cast<size_t> (0.1 * rate), 0.0f);
        PitchDetector d;
        d.prepare (rate);
        ReferenceAnalysis reference;
        int voiced = 0, unvoiced = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            d.pushSample (x[i]);
            if (! analysedOnLastPush (d))
                continue;
            reference.analyse (d);
            ASSERT_NEAR (d.frequencyHz, reference.hz, 1e-6f * reference.hz) << "sample " << i;
            ASSERT_NEAR (d.confidence, reference.confidence, 1e-6f) << "sample " << i;
            ++(reference.hz > 0.0f ? voiced : unvoiced);
        }
        EXPECT_GT (voiced, 300 * 1.8 / 2) << "most of the phrase is voiced";
        EXPECT_GT (unvoiced, 20) << "the noise and the silence are not";
    }
}
