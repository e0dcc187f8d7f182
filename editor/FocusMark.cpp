/*
 * Keeps at most one component of the editor marked, through a property set on that component, and
 * draws the outline. A key sets a flag; a mouse press in the editor clears both flag and mark. The
 * focus notification that follows reads the flag and moves the mark, and showsFocusMark tells a
 * component whether to draw it.
 */
#include "editor/FocusMark.h"

#include "editor/Palette.h"

namespace tavrin
{

namespace
{
/** The component property that carries the mark. */
const juce::Identifier focusMarkProperty { "tavrinFocusMark" };
constexpr float markCorner = 4.0f;
constexpr float markThickness = 1.0f;
} // namespace

FocusMark::FocusMark (juce::Component& editorToFollow) : editor (editorToFollow)
{
    // A global listener hears presses that a modal call-out blocks as well.
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusMark::~FocusMark()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
}

void FocusMark::keyWentDown() noexcept
{
    lastInputWasKey = true;
}

void FocusMark::mouseDown (const juce::MouseEvent& event)
{
    auto* pressed = event.eventComponent;

    // The global listener also reports presses outside this editor, which must not change its
    // mark.
    if (pressed != &editor && ! editor.isParentOf (pressed))
        return;

    lastInputWasKey = false;
    moveMarkTo (nullptr);
}

void FocusMark::globalFocusChanged (juce::Component* focusedComponent)
{
    const auto inEditor = focusedComponent != nullptr && editor.isParentOf (focusedComponent);
    moveMarkTo (lastInputWasKey && inEditor ? focusedComponent : nullptr);
}

void FocusMark::moveMarkTo (juce::Component* component)
{
    if (marked.getComponent() == component)
        return;

    // The safe pointer gives null if the marked component has been deleted since, so there is
    // nothing to clear.
    if (auto* previous = marked.getComponent())
    {
        previous->getProperties().remove (focusMarkProperty);
        previous->repaint();
    }

    marked = component;

    if (component != nullptr)
    {
        component->getProperties().set (focusMarkProperty, true);
        component->repaint();
    }
}

bool showsFocusMark (const juce::Component& component)
{
    // The property can outlast the focus until the notification arrives, so the focus itself is
    // checked too.
    return component.hasKeyboardFocus (false) && component.getProperties().contains (focusMarkProperty);
}

void drawFocusMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (palette::focusMark);
    // The stroke is centred on its path: shrinking by 0.5 px keeps the whole 1 px line inside the
    // area.
    g.drawRoundedRectangle (area.reduced (markThickness * 0.5f), markCorner, markThickness);
}

} // namespace tavrin
