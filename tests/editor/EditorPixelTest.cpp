// The editor painted into an image: palette and geometry at known points.

#include "editor/Palette.h"
#include "tests/editor/EditorTestSupport.h"

#include <array>
#include <cstdlib>

namespace tavrin::test
{
namespace
{

// Gradients and antialiasing land within a few units per channel of the exact colour.
constexpr int channelTolerance = 3;

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = channelTolerance)
{
    const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

    if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
        && close (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false) << ", expected "
                                         << expected.toDisplayString (false);
}

TEST (EditorPixels, BackgroundRunsFromTopToBottomColour)
{
    EditorHarness harness;
    const auto image = harness.snapshot();

    // Row 0 carries the top rule; rows 2 and 333 lie within a unit of the gradient's ends.
    EXPECT_TRUE (near (image.getPixelAt (5, 2), palette::backgroundTop));
    EXPECT_TRUE (near (image.getPixelAt (280, 333), palette::backgroundBottom));
    EXPECT_TRUE (near (image.getPixelAt (280, 2), palette::backgroundTop));
    EXPECT_TRUE (near (image.getPixelAt (5, 0), palette::backgroundTop.overlaidWith (juce::Colour (0x35ffffff))));
}

TEST (EditorPixels, InputMeterTrackAndFillSitWhereTheLayoutPutsThem)
{
    EditorHarness harness;
    EditorTestAccess::displayInputLevel (*harness.editor) = 0.5f;
    const auto image = harness.snapshot();

    const auto background = [&image] (int y) { return image.getPixelAt (8, y); };
    const auto track = [&] (int y) { return background (y).overlaidWith (palette::meterTrack.withAlpha (0.65f)); };
    const auto fill = [&] (int y) { return background (y).overlaidWith (palette::foreground.withAlpha (0.95f)); };

    // Bars x 14.4-16.8 and 19.2-21.6, y 275-309: columns 15 and 20 lie wholly inside, 17 and 18 in the gap.
    for (const auto x : { 15, 20 })
    {
        SCOPED_TRACE (x);
        EXPECT_TRUE (near (image.getPixelAt (x, 273), background (273)));
        for (int y = 276; y < 292; ++y)
            EXPECT_TRUE (near (image.getPixelAt (x, y), track (y))) << "y " << y;
        // Level 0.5 fills the lowest 17 px: rows 292 to 308. The fill's rounded top corners leave
        // row 292 a little short of full cover.
        EXPECT_GT (image.getPixelAt (x, 292).getRed(), (track (292).getRed() + fill (292).getRed()) / 2);
        for (int y = 293; y < 308; ++y)
            EXPECT_TRUE (near (image.getPixelAt (x, y), fill (y))) << "y " << y;
        EXPECT_TRUE (near (image.getPixelAt (x, 309), background (309)));
    }

    for (const auto x : { 13, 17, 18, 23 })
    {
        SCOPED_TRACE (x);
        EXPECT_TRUE (near (image.getPixelAt (x, 290), background (290)));
        EXPECT_TRUE (near (image.getPixelAt (x, 300), background (300)));
    }
}

TEST (EditorPixels, LowLevelsShowOnlyTheTrack)
{
    struct Row { float level; int filledRows; };
    const std::array<Row, 4> rows { { { -1.0f, 0 }, { 0.0147f, 0 }, { 1.0f, 34 }, { 4.0f, 34 } } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.level);
        EditorTestAccess::displayInputLevel (*harness.editor) = row.level;
        const auto image = harness.snapshot();
        const auto background = image.getPixelAt (8, 300);
        const auto filled = background.overlaidWith (palette::foreground.withAlpha (0.95f));
        const auto unfilled = background.overlaidWith (palette::meterTrack.withAlpha (0.65f));

        // Row 308 is the lowest of the bar; row 277 near its top.
        EXPECT_TRUE (near (image.getPixelAt (15, 300), row.filledRows > 0 ? filled : unfilled, 4));
        EXPECT_TRUE (near (image.getPixelAt (15, 277), row.filledRows == 34 ? filled : unfilled, 4));
    }
}

TEST (EditorPixels, ActiveLineOverAnEmptySpectrumRunsAlongTheBaseline)
{
    EditorHarness harness;
    // Active through the input level alone, activity and every band 0: every offset is 0.
    EditorTestAccess::displayInputLevel (*harness.editor) = 0.5f;
    const auto image = harness.snapshot();

    // Baseline y = 42 + 0.52 x 50 = 68; the 1.6 px line covers most of rows 67 and 68.
    for (const auto x : { 120, 280, 420 })
    {
        SCOPED_TRACE (x);
        const auto background = image.getPixelAt (x, 62);
        EXPECT_TRUE (near (image.getPixelAt (x, 64), background));
        EXPECT_GT (image.getPixelAt (x, 67).getRed(), background.getRed() + 100);
        EXPECT_GT (image.getPixelAt (x, 68).getRed(), background.getRed() + 100);
        EXPECT_TRUE (near (image.getPixelAt (x, 71), image.getPixelAt (x, 73)));
    }
}

TEST (EditorPixels, ModeButtonBodiesShowTheirToggleState)
{
    EditorHarness harness;
    harness.tick();   // marks the current mode, "B"
    const auto image = harness.snapshot();

    // Local point (3, 9): left of the letter, clear of the corners; its pixel centre lies 9 / 17 of
    // the way down the body's gradient.
    const auto position = 9.0f / 17.0f;
    const juce::Colour untoggled = juce::Colour (0xff2ec0e4).interpolatedWith (juce::Colour (0xff188caa), position);
    const juce::Colour toggled = juce::Colour (0xff3cd4f6).interpolatedWith (juce::Colour (0xff20a4c5), position);

    EXPECT_TRUE (near (image.getPixelAt (384 + 3, 19 + 9), untoggled));
    EXPECT_TRUE (near (image.getPixelAt (410 + 3, 19 + 9), toggled));
    EXPECT_TRUE (near (image.getPixelAt (436 + 3, 19 + 9), untoggled));
}

bool isNearWhite (juce::Colour c) { return c.getRed() > 225 && c.getGreen() > 225 && c.getBlue() > 225; }

TEST (EditorPixels, KnobPointerFollowsTheValue)
{
    // BODY's face: centre (69, 201), radius 26; the pointer runs from 0.25 r to 0.78 r.
    struct Row { float value; juce::Point<int> onPointer; juce::Point<int> offPointer; };
    const std::array<Row, 3> rows { {
        { 0.0f, { 55, 201 }, { 69, 187 } },   // 9 o'clock
        { 0.5f, { 69, 187 }, { 55, 201 } },   // straight up
        { 1.0f, { 83, 201 }, { 69, 187 } },   // 3 o'clock
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        harness.parameter ("BODY").setValueNotifyingHost (row.value);
        const auto image = harness.snapshot();
        EXPECT_TRUE (isNearWhite (image.getPixelAt (row.onPointer.x, row.onPointer.y)));
        EXPECT_FALSE (isNearWhite (image.getPixelAt (row.offPointer.x, row.offPointer.y)));
    }
}

TEST (EditorPixels, FaderThumbAndFillFollowTheValue)
{
    // TUNE's track at x 279 runs from y 131 (value 1) to 271 (value 0); the thumb's grip is a white
    // line through its centre and the fill runs from the thumb down to the track's bottom.
    struct Row { float value; int thumbY; bool filledAt255; bool filledAt150; };
    const std::array<Row, 3> rows { {
        { 0.0f, 271, false, false },
        { 0.5f, 201, true, false },
        { 1.0f, 131, true, true },
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.value);
        harness.parameter ("TUNE").setValueNotifyingHost (row.value);
        const auto image = harness.snapshot();
        EXPECT_TRUE (isNearWhite (image.getPixelAt (279, row.thumbY)));
        EXPECT_FALSE (isNearWhite (image.getPixelAt (279 + 6, row.thumbY)));   // the thumb's face
        EXPECT_EQ (isNearWhite (image.getPixelAt (279, 150)), row.filledAt150);
        EXPECT_EQ (isNearWhite (image.getPixelAt (279, 255)), row.filledAt255);
    }
}

} // namespace
} // namespace tavrin::test
