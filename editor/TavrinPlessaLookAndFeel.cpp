/*
 * Draws text buttons, toggle buttons and call-out boxes in the editor's flat gradient style. Both
 * kinds of button go through drawPill, which paints shadow, face, highlight, toggled outline and
 * focus mark; the caller then lays the text on top, and for a toggle button the LED as well. The
 * look is chosen from the button's toggle state and the hover and press flags, not from colours
 * set on the button. Nothing is stored while painting, so a button looks right as long as it
 * repaints when its state changes.
 */
#include "editor/TavrinPlessaLookAndFeel.h"

#include "editor/FocusMark.h"
#include "editor/ModeButton.h"

#include <algorithm>

namespace tavrin
{

namespace
{
constexpr float pillCorner = 4.0f;
constexpr float buttonTextHeight = 9.0f;
constexpr float modeButtonTextHeight = 9.5f;
constexpr float focusMarkInset = 2.0f;
} // namespace

TavrinPlessaLookAndFeel::TavrinPlessaLookAndFeel()
{
    // These entries serve widgets that look their colours up by identifier, such as labels and
    // popup menus. The button drawing below uses the named colours directly, so changing a button
    // entry here does not recolour a pill.
    setColour (juce::ResizableWindow::backgroundColourId, windowColour);
    setColour (juce::Label::textColourId, textOnColour);
    setColour (juce::TextButton::buttonColourId, buttonColour);
    setColour (juce::TextButton::textColourOffId, textOffColour);
    setColour (juce::TextButton::textColourOnId, textOnColour);
    setColour (juce::ToggleButton::textColourId, textOnColour);
    setColour (juce::PopupMenu::backgroundColourId, buttonColour);
    setColour (juce::PopupMenu::textColourId, textOnColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, textOnColour.withAlpha (0.2f));
}

TavrinPlessaLookAndFeel::~TavrinPlessaLookAndFeel() = default;

// Paints from back to front, so the order of the steps matters. Returns the pill's rectangle, from
// which drawToggleButton places its text and LED.
juce::Rectangle<float> TavrinPlessaLookAndFeel::drawPill (juce::Graphics& g, juce::Button& button,
                                                           bool highlighted, bool down) const
{
    const auto bounds = button.getLocalBounds();
    // Half a pixel in on each side, so that the one-pixel outline, centred on this edge, fills
    // whole pixels: a 52 by 18 button gives 51 by 17 at (0.5, 0.5). The limit keeps an empty
    // button from getting a negative size.
    const juce::Rectangle<float> r ((float) bounds.getX() + 0.5f, (float) bounds.getY() + 0.5f,
                                    (float) std::max (bounds.getWidth() - 1, 0),
                                    (float) std::max (bounds.getHeight() - 1, 0));
    const auto toggled = button.getToggleState();

    g.setColour (palette::buttonShadow);
    g.fillRoundedRectangle (r.translated (0.0f, 1.8f), pillCorner);

    auto top = toggled ? buttonOnColour : buttonColour;
    auto bottom = toggled ? buttonOnShadeColour : buttonShadeColour;

    // A toggled pill ignores hovering but still darkens when pressed; an untoggled one that is
    // hovered and pressed gets both changes, one after the other.
    if (highlighted && ! toggled)
    {
        top = top.brighter (0.06f);
        bottom = bottom.brighter (0.06f);
    }

    if (down)
    {
        top = top.darker (0.08f);
        bottom = bottom.darker (0.08f);
    }

    g.setGradientFill (juce::ColourGradient (top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
    g.fillRoundedRectangle (r, pillCorner);

    g.setColour (palette::buttonHighlight);
    // Three pixels short at both ends, which keeps the line clear of the rounded corners.
    g.drawLine (r.getX() + 3.0f, r.getY() + 0.8f, r.getRight() - 3.0f, r.getY() + 0.8f, 0.8f);

    if (toggled)
    {
        g.setColour (palette::buttonOnOutline);
        g.drawRoundedRectangle (r, pillCorner, 1.0f);
    }

    // Inside the pill's edge, where a toggled button's outline does not hide it.
    if (showsFocusMark (button))
        drawFocusMark (g, bounds.toFloat().reduced (focusMarkInset));

    return r;
}

void TavrinPlessaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    drawPill (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

// The type of the button decides the height; the height passed in is ignored.
juce::Font TavrinPlessaLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    const auto height = dynamic_cast<ModeButton*> (&button) != nullptr ? modeButtonTextHeight : buttonTextHeight;
    return juce::Font (height, juce::Font::bold);
}

void TavrinPlessaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (button.getToggleState() ? textOnColour : textOffColour);
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void TavrinPlessaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto r = drawPill (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    const auto toggled = button.getToggleState();

    g.setColour (toggled ? textOnColour : textOffColour);
    g.setFont (juce::Font (8.5f, juce::Font::bold));
    // The 13 pixels left free hold the LED: on a 52 by 18 button the text area ends at x = 38.5
    // and the glow starts at 40.5. A pill narrower than 13 pixels gets an empty text area.
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (r.getX(), r.getY(), std::max (r.getWidth() - 13.0f, 0.0f), r.getHeight()),
                juce::Justification::centred, true);

    // The LED and its glow share the centre (r.right - 7.25, r.centreY).
    const auto lx = r.getX() + r.getWidth() - 9.5f;
    const auto ly = r.getY() + r.getHeight() * 0.5f - 2.25f;

    if (toggled)
    {
        g.setColour (palette::ledGlow);
        g.fillEllipse (lx - 1.5f, ly - 1.5f, 7.5f, 7.5f);
        g.setColour (textOnColour);
    }
    else
    {
        g.setColour (textOnColour.withAlpha (0.35f));
    }

    // Shared by both states, so each branch above must leave the LED's own colour set last.
    g.fillEllipse (lx, ly, 4.5f, 4.5f);
}

void TavrinPlessaLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g,
                                                        const juce::Path& path, juce::Image&)
{
    // The gradient spans the whole box, arrow side included, because it runs over the component's
    // height and not the path's bounds. The image parameter is unused, so the path is filled
    // afresh at every paint.
    g.setGradientFill (juce::ColourGradient (windowColour, 0.0f, 0.0f,
                                             palette::backgroundBottom, 0.0f, (float) box.getHeight(), false));
    g.fillPath (path);

    g.setColour (textOnColour.withAlpha (0.4f));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

} // namespace tavrin
