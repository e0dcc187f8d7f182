#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** Keeps the keyboard focus where it is on a right-click anywhere in one editor. JUCE focuses what
    any mouse press lands on; that is switched off (keepFocusOnPress), and this listener instead
    focuses what a click with another button landed on, once it is released and its handlers have
    run, unless they moved the focus themselves (a closed card, an opened page or call-out). */
class ClickFocus : private juce::MouseListener
{
public:
    /** Follows the clicks on the editor and everything inside it, call-outs included. */
    explicit ClickFocus (juce::Component& editor);
    ~ClickFocus() override;

    /** Switches JUCE's own focus on a press off for a component and everything inside it. */
    static void keepFocusOnPress (juce::Component& root);

private:
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    juce::Component& editor;
    /** What held the focus when the button went down. */
    juce::Component::SafePointer<juce::Component> focusAtPress;

    JUCE_DECLARE_NON_COPYABLE (ClickFocus)
};

} // namespace tavrin
