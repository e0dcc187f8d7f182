#include "dsp/PitchStage.h"
#include "dsp/ShifterSynthesis.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using tavrin::PitchStage;
namespace synthesis = tavrin::shifterSynthesis;

/** The largest difference a fast form may make on the test voice: -110 dBFS. */
constexpr double formBound = 3.16e-6;

/** The sung phrase (two channels) through a stage whose shifters synthesise in one form: both voices on, every
    control engaged, C major, in 512-sample blocks; left then right. */
std::vector<float> renderPhrase (synthesis::Form form, int mode)
{
    constexpr double rate = 48000.0;
    PitchStage stage;
    stage.prepare (rate);
    stage.correctionShifter.setSynthesisForm (form);
    stage.harmonyShifter.setSynthesisForm (form);
    stage.key = 0;
    stage.scale = 1;
    stage.harmonyMode = mode;
    stage.melodyTarget = stage.melodyCurrent = 0.9f;
    stage.tuneTarget = stage.tuneCurrent = 0.7f;
    stage.harmonyTarget = stage.harmonyCurrent = 0.6f;
    stage.humanizeTarget = stage.humanizeCurrent = 0.4f;
    stage.snapPending = false;

    const int n = static_cast<int> (2.0 * rate);
    auto left = tavrin::test::makeSungPhrase (rate, n, 0), right = tavrin::test::makeSungPhrase (rate, n, 1);
    for (int start = 0; start < n; start += 512)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        juce::AudioBuffer<float> view (channels, 2, std::min (512, n - start));
        stage.process (view);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

double maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (static_cast<double> (a[i]) - b[i]));
    return largest;
}

class ShifterSynthesisForms : public ::testing::TestWithParam<int>
{
};
} // namespace

// The synthesis in its vector forms (SSE2 everywhere; AVX2 with fused multiply-adds where the processor has it) and
// in its exact per-bin form, on the test voice with both voices transposing and the formants corrected: within
// -110 dBFS of each other, in every mode. They differ only in the rounding of the levels and phasors, which no later
// frame reads back; the synthesis phases are the same.
TEST_P (ShifterSynthesisForms, VectorFormsStayWithinMinus110DbfsOfTheExactForm)
{
    const auto exact = renderPhrase (synthesis::Form::exact, GetParam());
    for (const auto form : { synthesis::Form::sse2, synthesis::Form::avx2 })
    {
        const char* name = form == synthesis::Form::sse2 ? "SSE2" : "AVX2";
        if (! synthesis::runs (form))
        {
            std::printf ("this processor does not run the %s form\n", name);
            continue;
        }
        SCOPED_TRACE (name);
        const double difference = maxDifference (renderPhrase (form, GetParam()), exact);
        char figure[64];
        std::snprintf (figure, sizeof figure, "%.3g (%.1f dBFS)", difference, 20.0 * std::log10 (std::max (difference, 1e-30)));
        RecordProperty (std::string ("max_difference_") + name, figure);
        EXPECT_LE (difference, formBound) << figure;
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, ShifterSynthesisForms, ::testing::Values (0, 1, 2, 3),
                          [] (const auto& caseInfo) { return "Mode" + std::to_string (caseInfo.param); });
