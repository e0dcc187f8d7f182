#include "dsp/ShifterMaths.h"
#include "dsp/SpectralAnalysis.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tavrin::test::bitsOf;

// The polar pass (vector forms over most bins, the scalar form for the rest of a range) gives every bin exactly the
// bits of the scalar form: magnitude, phase and unit phasor, for voiced frames, for a silent channel (its phasors 1)
// and for a channel that is silent in part. A lane taken from the wrong bin cannot hide here.
TEST (SpectralAnalysisPolar, EveryBinMatchesTheScalarFormBitForBit)
{
    constexpr double rate = 48000.0;
    constexpr int window = 4608, channels = 3, frames = 6, hop = 384;
    const int fftSize = tavrin::shifterMaths::transformLengthFor (window);
    const int samples = window + frames * hop;
    std::vector<std::vector<float>> input { tavrin::test::makeSungPhrase (rate, samples, 0),
                                            std::vector<float> (static_cast<size_t> (samples), 0.0f),
                                            tavrin::test::makeSungPhrase (rate, samples, 1) };
    for (int i = 0; i < samples / 2; ++i)
        input[2][static_cast<size_t> (i)] = 0.0f; // silent, then sung: frames that are partly silent

    tavrin::SpectralAnalysis analysis;
    analysis.configure (channels, window, fftSize, 1 << 14);
    analysis.setIdenticalChannelsShared (false);
    const float* pointers[channels] = { input[0].data(), input[1].data(), input[2].data() };
    analysis.store (pointers, 0, samples);

    for (int frame = 0; frame < frames; ++frame)
    {
        analysis.beginFrame (window - 1 + frame * hop);
        for (int c = 0; c < channels; ++c)
        {
            for (int range = 0; range < tavrin::SpectralAnalysis::polarRanges; ++range)
                analysis.computePolar (c, range, true);
            const float* spectrum = analysis.spectrum (c);
            for (int k = 0; k < analysis.bins(); ++k)
            {
                const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
                const float m = std::sqrt (re * re + im * im);
                const bool audible = m > 1.0e-30f;
                const float inverse = audible ? 1.0f / m : 0.0f;
                const float expected[4] = { m, tavrin::shifterMaths::fastAtan2 (im, re), audible ? re * inverse : 1.0f, im * inverse };
                const float got[4] = { analysis.magnitude (c)[k], analysis.phase (c)[k], analysis.unitPhasors (c)[2 * k],
                                       analysis.unitPhasors (c)[2 * k + 1] };
                for (int v = 0; v < 4; ++v)
                    ASSERT_EQ (bitsOf (got[v]), bitsOf (expected[v]))
                        << "frame " << frame << ", channel " << c << ", bin " << k << ", value " << v << " (magnitude, phase, unit re, im)";
            }
        }
    }
}
