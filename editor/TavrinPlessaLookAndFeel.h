#pragma once

#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** The editor's look: shaded pill buttons with a drop shadow and top highlight, bold white text,
    an LED on toggle buttons, and a gradient call-out box. */
class TavrinPlessaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Registers the colours JUCE's own drawing looks up (labels, popup menus, window background). */
    TavrinPlessaLookAndFeel();
    ~TavrinPlessaLookAndFeel() override;

    /** The pill behind a text button; the colour argument is ignored. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** Bold, 9.5 px on the mode buttons (ModeButton), 9 px on every other text button. */
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    /** The button's font, centred, white when toggled. */
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** The pill, the text left of the LED, and the LED itself. */
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** Gradient fill and a faint white outline; no shadow. */
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;

    const juce::Colour windowColour { palette::backgroundTop };
    const juce::Colour buttonColour { palette::controlFaceTop };
    const juce::Colour buttonShadeColour { palette::controlFaceBottom };
    const juce::Colour buttonOnColour { palette::buttonOnTop };
    const juce::Colour buttonOnShadeColour { palette::buttonOnBottom };
    const juce::Colour textOnColour { palette::foreground };
    const juce::Colour textOffColour { palette::foregroundSoft };

private:
    /** Shadow, shaded body, highlight line, (when toggled) outline and (when focused by a key) the
        focus mark; returns the inset rectangle. */
    juce::Rectangle<float> drawPill (juce::Graphics& g, juce::Button& button, bool highlighted, bool down) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinPlessaLookAndFeel)
};

} // namespace tavrin
