#pragma once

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
    /** Bold centred text, white when toggled; 9.5 px on the mode buttons, else 9 px. */
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** The pill, the text left of the LED, and the LED itself. */
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    /** Gradient fill and a faint white outline; no shadow. */
    void drawCallOutBoxBackground (juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path,
                                   juce::Image& cachedImage) override;

    const juce::Colour windowColour { 0xff24b4db };
    const juce::Colour buttonColour { 0xff2ec0e4 };
    const juce::Colour buttonShadeColour { 0xff188caa };
    const juce::Colour buttonOnColour { 0xff3cd4f6 };
    const juce::Colour buttonOnShadeColour { 0xff20a4c5 };
    const juce::Colour textOnColour { 0xffffffff };
    const juce::Colour textOffColour { 0xd8ffffff };

private:
    /** Shadow, shaded body, highlight line and (when toggled) outline; returns the inset rectangle. */
    juce::Rectangle<float> drawPill (juce::Graphics& g, juce::Button& button, bool highlighted, bool down) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinPlessaLookAndFeel)
};

} // namespace tavrin
