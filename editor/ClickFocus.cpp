#include "editor/ClickFocus.h"

namespace tavrin
{

ClickFocus::ClickFocus (juce::Component& editorToFollow) : editor (editorToFollow)
{
    editor.addMouseListener (this, true);
}

ClickFocus::~ClickFocus()
{
    editor.removeMouseListener (this);
}

void ClickFocus::keepFocusOnPress (juce::Component& root)
{
    root.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : root.getChildren())
        keepFocusOnPress (*child);
}

void ClickFocus::mouseDown (const juce::MouseEvent&)
{
    focusAtPress = juce::Component::getCurrentlyFocusedComponent();
}

void ClickFocus::mouseUp (const juce::MouseEvent& event)
{
    // Focusing on the press, as JUCE does, would make a button that gains the focus re-read its
    // state from the pointer in the middle of its click; on the release the click is done.
    auto* clicked = event.eventComponent;
    const auto focusMoved = juce::Component::getCurrentlyFocusedComponent() != focusAtPress.getComponent();

    if (event.mods.isRightButtonDown() || focusMoved || clicked == nullptr || ! clicked->isShowing()
        || clicked->isCurrentlyBlockedByAnotherModalComponent())
        return;

    clicked->grabKeyboardFocus();
}

} // namespace tavrin
