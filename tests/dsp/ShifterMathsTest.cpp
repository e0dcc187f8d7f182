#include "dsp/ShifterMaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
namespace maths = tavrin::shifterMaths;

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

uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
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

// The four-lane arctangent gives exactly the scalar form's bits in every lane, so a broken lane cannot hide
// behind the shifter's averaged accuracy figures.
TEST (ShifterMaths, VectorArctangentMatchesScalarBitForBit)
{
#if defined(__SSE2__)
    const auto points = planePoints();
    for (size_t i = 0; i + 4 <= points.size(); i += 4)
    {
        float ys[4], xs[4], lanes[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            // Rotate which point sits in which lane, so each lane sees every kind of argument.
            const auto& p = points[i + static_cast<size_t> ((lane + static_cast<int> (i / 4)) % 4)];
            ys[lane] = p.first;
            xs[lane] = p.second;
        }
        _mm_storeu_ps (lanes, maths::fastAtan2 (_mm_loadu_ps (ys), _mm_loadu_ps (xs)));
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ (bitsOf (lanes[lane]), bitsOf (maths::fastAtan2 (ys[lane], xs[lane])))
                << "lane " << lane << " at y " << ys[lane] << " x " << xs[lane];
    }
#else
    GTEST_SKIP() << "no vector form on this target";
#endif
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
