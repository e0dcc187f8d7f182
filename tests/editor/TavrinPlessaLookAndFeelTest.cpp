// The look-and-feel's buttons drawn into images.

#include "editor/TavrinPlessaLookAndFeel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace tavrin::test
{
namespace
{

// Calls the look-and-feel's drawing methods directly on small images and compares one pixel per
// image with a colour worked out in the test. Both tests walk a table of states, give each row a
// new button and a cleared image, draw, and pass the pixel they read to near. The tolerance is
// inclusive: a channel that is off by 3 still passes, one off by 4 fails.
constexpr int channelTolerance = 3;

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected)
{
    const auto close = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= channelTolerance; };

    // Only red, green and blue are compared; alpha takes no part in the result.
    if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
        && close (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false) << ", expected "
                                         << expected.toDisplayString (false);
}

TEST (TavrinPlessaLookAndFeel, PillShadesByToggleHighlightAndPress)
{
    struct Row { bool toggled, highlighted, down; juce::Colour top, bottom; };
    const juce::Colour off { 0xff2ec0e4 }, offShade { 0xff188caa }, on { 0xff3cd4f6 }, onShade { 0xff20a4c5 };
    // Both ends of the gradient change alike. When highlight and press meet, the brightening comes
    // first and the darkening is applied to its result, as the third row spells out.
    const std::array<Row, 6> rows { {
        { false, false, false, off, offShade },
        { false, true, false, off.brighter (0.06f), offShade.brighter (0.06f) },
        { false, true, true, off.brighter (0.06f).darker (0.08f), offShade.brighter (0.06f).darker (0.08f) },
        { false, false, true, off.darker (0.08f), offShade.darker (0.08f) },
        { true, true, false, on, onShade },   // a toggled pill ignores the highlight
        { true, false, true, on.darker (0.08f), onShade.darker (0.08f) },
    } };

    TavrinPlessaLookAndFeel lookAndFeel;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.toggled ? "toggled" : "untoggled") + (row.highlighted ? " highlighted" : "")
                      + (row.down ? " down" : ""));
        juce::TextButton button ("ModeButton_A");
        button.setSize (40, 20);
        button.setToggleState (row.toggled, juce::dontSendNotification);
        // The colour argument and the button's own colour play no part.
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);

        juce::Image image (juce::Image::ARGB, 40, 20, true);
        {
            // The context has its own scope so that it is destroyed, and its drawing finished,
            // before getPixelAt reads the image.
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, row.highlighted, row.down);
        }

        // Pixel (3, 10): its centre lies 10 / 19 of the way down the body (0.5 to 19.5).
        EXPECT_TRUE (near (image.getPixelAt (3, 10), row.top.interpolatedWith (row.bottom, 10.0f / 19.0f)));
    }
}

TEST (TavrinPlessaLookAndFeel, ToggleButtonLedShowsTheState)
{
    struct Row { int width; bool on; };
    const std::array<Row, 3> rows { { { 52, true }, { 52, false }, { 14, true } } };

    TavrinPlessaLookAndFeel lookAndFeel;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + (row.on ? " on" : " off"));
        juce::ToggleButton button ("POWER");
        button.setSize (row.width, 18);
        button.setToggleState (row.on, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, row.width, 18, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawToggleButton (g, button, false, false);
        }

        // The LED's centre: (r.right - 7.25, r.centreY) with r inset by half a pixel.
        const auto led = image.getPixelAt ((int) (0.5f + (float) (row.width - 1) - 7.25f), 9);
        // For width 52 the LED column is 0.5 + 51 - 7.25 = 44.25, cut to 44; for width 14 it is 6.
        // Row 9 has its centre at 9.5, which is 9 / 17 of the way down a body from 0.5 to 17.5. An
        // unlit LED is therefore the body's gradient at that height under 35 % white, while a lit
        // one is plain white.
        const juce::Colour body { row.on ? 0xff3cd4f6 : 0xff2ec0e4 };
        const auto expected = row.on ? juce::Colours::white
                                     : body.interpolatedWith (juce::Colour (0xff188caa), 9.0f / 17.0f)
                                           .overlaidWith (juce::Colours::white.withAlpha (0.35f));
        EXPECT_TRUE (near (led, expected));
    }
}

} // namespace
} // namespace tavrin::test
