/*
 * Paints the product name as a flat text button, with state shown by fading, an underline and a
 * focus mark.
 */
#include "editor/BrandButton.h"

#include "editor/FocusMark.h"
#include "editor/Palette.h"

namespace tavrin
{

BrandButton::BrandButton (const juce::String& name) : juce::Button (name) {}

void BrandButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    g.setColour (palette::foreground.withAlpha (shouldDrawButtonAsDown ? 0.7f : 1.0f));
    g.setFont (juce::Font (18.0f, juce::Font::plain));
    g.drawText ("Tavrin Plessa", getLocalBounds(), juce::Justification::centredLeft, true);

    if (shouldDrawButtonAsHighlighted || hasKeyboardFocus (false))
    {
        // The underline's 92 px are fixed, not measured from the text, so a new name or font size
        // needs a new length here.
        const auto underlineY = (float) getHeight() - 2.0f;
        g.setColour (palette::foreground.withAlpha (0.5f));
        g.drawLine (0.0f, underlineY, 92.0f, underlineY, 1.0f);
    }

    if (showsFocusMark (*this))
        drawFocusMark (g, getLocalBounds().toFloat());
}

} // namespace tavrin
