#include "dsp/CpuFeatures.h"
#include "dsp/ShifterMaths.h"
#include "tests/support/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
namespace maths = tavrin::shifterMaths;
using tavrin::test::bitsOf;

/** Arguments spread over a range, both ends included. */
std::vector<double> grid (double from, double to, int count)
{
    std::vector<double> x;
    for (int i = 0; i < count; ++i)
        x.push_back (from + (to - from) * i / (count - 1));
    return x;
}

/** Points on circles of several radii (from denormal-free tiny to large), the axes and the diagonals included. */
std::vector<std::pair<float, float>> planePoints()
{
    std::vector<std::pair<float, float>> points;
    for (float radius : { 1.0e-20f, 1.0e-3f, 1.0f, 7.5f, 1.0e6f })
        for (int i = 0; i < 4096; ++i)
        {
            const double angle = juce::MathConstants<double>::twoPi * i / 4096.0 - juce::MathConstants<double>::pi;
            points.push_back ({ static_cast<float> (radius * std::sin (angle)), static_cast<float> (radius * std::cos (angle)) });
        }
    for (float y : { 0.0f, -0.0f, 1.0f, -1.0f })
        for (float x : { 0.0f, -0.0f, 1.0f, -1.0f })
            points.push_back ({ y, x });
    return points;
}

} // namespace

// Each helper against the library function it stands for, over the range the shifter uses it on. The bounds are the
// helpers' measured worst cases with a little room, far inside what the shifter's accuracy needs.
TEST (ShifterMaths, HelpersStayWithinTheirErrorBounds)
{
    struct Case
    {
        const char* name;
        std::function<double (double)> helper, reference;
        double from, to, bound;
    };
    const Case cases[] = {
        { "wrapPhase near zero", [] (double x) { return maths::wrapPhase (x); }, [] (double x) { return std::remainder (x, juce::MathConstants<double>::twoPi); }, -10.0, 10.0, 1.0e-14 },
        { "wrapPhase far out", [] (double x) { return maths::wrapPhase (x); }, [] (double x) { return std::remainder (x, juce::MathConstants<double>::twoPi); }, -1.0e5, 1.0e5, 2.0e-11 },
        { "sineSeries", [] (double x) { return maths::sineSeries (static_cast<float> (x)); }, [] (double x) { return std::sin (static_cast<float> (x)); }, -juce::MathConstants<double>::pi, juce::MathConstants<double>::pi, 2.0e-6 },
        { "cosineSeries", [] (double x) { return maths::cosineSeries (static_cast<float> (x)); }, [] (double x) { return std::cos (static_cast<float> (x)); }, -juce::MathConstants<double>::pi, juce::MathConstants<double>::pi, 1.0e-6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double worst = 0.0;
        for (double x : grid (c.from, c.to, 100001))
            worst = std::max (worst, std::abs (c.helper (x) - c.reference (x)));
        EXPECT_LE (worst, c.bound);
    }

    double worstAtan = 0.0;
    for (const auto& [y, x] : planePoints())
    {
        if (x == 0.0f && y == 0.0f)
            continue; // no angle to get right
        const double expected = std::atan2 (static_cast<double> (y), static_cast<double> (x));
        double error = std::abs (maths::fastAtan2 (y, x) - expected);
        error = std::min (error, std::abs (error - juce::MathConstants<double>::twoPi)); // -pi and pi are the same angle
        worstAtan = std::max (worstAtan, error);
    }
    EXPECT_LE (worstAtan, 4.0e-7) << "fastAtan2";
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void arctangentOfEight (const float* ys, const float* xs, float* lanes)
{
    _mm256_storeu_ps (lanes, maths::fastAtan2 (_mm256_loadu_ps (ys), _mm256_loadu_ps (xs)));
}
#endif

// The four- and eight-lane arctangents give exactly the scalar form's bits in every lane, so a broken lane cannot
// hide behind the shifter's averaged accuracy figures.
TEST (ShifterMaths, VectorArctangentMatchesScalarBitForBit)
{
    struct Form { const char* name; int lanes; bool runs; std::function<void (const float*, const float*, float*)> run; };
    std::vector<Form> forms;
#if defined(__SSE2__)
    forms.push_back ({ "SSE2", 4, true, [] (const float* ys, const float* xs, float* lanes) {
                          _mm_storeu_ps (lanes, maths::fastAtan2 (_mm_loadu_ps (ys), _mm_loadu_ps (xs)));
                      } });
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    forms.push_back ({ "AVX2", 8, tavrin::cpu::hasAvx2(), arctangentOfEight });
#endif
    if (forms.empty())
        GTEST_SKIP() << "no vector form on this target";

    const auto points = planePoints();
    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);
        if (! form.runs)
            continue; // this processor lacks it
        const auto width = static_cast<size_t> (form.lanes);
        for (size_t i = 0; i + width <= points.size(); i += width)
        {
            float ys[8], xs[8], lanes[8];
            for (size_t lane = 0; lane < width; ++lane)
            {
                // Rotate which point sits in which lane, so each lane sees every kind of argument.
                const auto& p = points[i + (lane + i / width) % width];
                ys[lane] = p.first;
                xs[lane] = p.second;
            }
            form.run (ys, xs, lanes);
            for (size_t lane = 0; lane < width; ++lane)
                ASSERT_EQ (bitsOf (lanes[lane]), bitsOf (maths::fastAtan2 (ys[lane], xs[lane])))
                    << "lane " << lane << " at y " << ys[lane] << " x " << xs[lane];
        }
    }
}

// The transform length: the window itself when it has no prime factor above 7, else the next such even length.
TEST (ShifterMaths, TransformLengthIsTheNextSevenSmoothEvenLength)
{
    struct Case { int window, expected; };
    const Case cases[] = { { 4608, 4608 }, { 4234, 4320 }, { 9216, 9216 }, { 3, 4 }, { 16, 16 }, { 17, 18 }, { 1, 2 }, { 4229, 4320 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window);
        EXPECT_EQ (maths::transformLengthFor (c.window), c.expected);
    }
}
