#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** Marks the control or button of one editor that received the keyboard focus by a key: Tab,
    Shift+Tab, or a key that opened or closed a panel and so moved the focus. A focus that a mouse
    press brought, and any focus after a mouse press in the editor, stays unmarked, so a mouse user
    sees the plain drawing. The decision follows JUCE's focus notification, one message after the
    focus moved. */
class FocusMark : private juce::MouseListener, private juce::FocusChangeListener
{
public:
    explicit FocusMark (juce::Component& editor);
    ~FocusMark() override;

    /** A key went down while the editor had the keyboard: the next focus change is the keyboard's. */
    void keyWentDown() noexcept;

private:
    void mouseDown (const juce::MouseEvent& event) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void moveMarkTo (juce::Component* component);

    juce::Component& editor;
    juce::Component::SafePointer<juce::Component> marked;
    bool lastInputWasKey = false;

    JUCE_DECLARE_NON_COPYABLE (FocusMark)
};

/** Whether a component shows the focus mark: it holds the keyboard focus itself, and a key brought it. */
bool showsFocusMark (const juce::Component& component);

/** The focus mark: a 1 px rounded outline in the palette's white at 60 %, just inside the area. */
void drawFocusMark (juce::Graphics& g, juce::Rectangle<float> area);

} // namespace tavrin
