#include "editor/TuningPanel.h"

#include "dsp/ScaleQuantiser.h"
#include "editor/Palette.h"
#include "processor/ParameterGesture.h"

namespace tavrin
{
namespace
{

/** A scale button's text: the SCALE choice's name, shortened where the button is too narrow for it. */
juce::String scaleButtonText (size_t index)
{
    return static_cast<ScaleType> (index) == ScaleType::minorPentatonic ? juce::String ("Minor Pent.")
                                                                          : juce::String (scaleNames[index]);
}

constexpr int maxCardWidth = 308;
constexpr int cardHeight = 218;
/** Margin to the window's left, right and bottom edges. */
constexpr int edgeMargin = 8;
/** The card's top never rises into the editor's header. */
constexpr int minCardTop = 64;
/** The card's top lies this far above the anchor. */
constexpr int anchorToTop = 85;
constexpr float cardCornerSize = 7.0f;
constexpr float dimAlpha = 0.16f;
constexpr float outlineAlpha = 0.55f;

/** The integer value behind a choice parameter's raw value, or -1 when the tree lacks it. */
int choiceIndex (juce::AudioProcessorValueTreeState& tree, const char* paramId)
{
    const auto* raw = tree.getRawParameterValue (paramId);
    return raw != nullptr ? static_cast<int> (raw->load()) : -1;
}

/** One line of text at the top-left of its box, shortened with an ellipsis when too wide. */
void drawCardText (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<int> box)
{
    g.setFont (font);
    g.drawText (text, box, juce::Justification::left, true);
}

} // namespace

TuningPanel::TuningPanel (juce::AudioProcessorValueTreeState& tree)
    : parameterTree (tree)
{
    setName ("TuningPanel");
    setWantsKeyboardFocus (true);
    // While the card is open, Tab and Shift+Tab go round its own buttons.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    for (size_t i = 0; i < keyButtons.size(); ++i)
    {
        auto& button = keyButtons[i];
        button.setName ("KeyChoice_" + juce::String (static_cast<int> (i)));
        button.setButtonText (keyNames[i]);
        button.onClick = [this, i] { selectChoice (ParameterId::key, static_cast<int> (i)); };
        addAndMakeVisible (button);
    }

    for (size_t i = 0; i < scaleButtons.size(); ++i)
    {
        auto& button = scaleButtons[i];
        button.setName ("ScaleChoice_" + juce::String (static_cast<int> (i)));
        button.setButtonText (scaleButtonText (i));
        button.onClick = [this, i] { selectChoice (ParameterId::scale, static_cast<int> (i)); };
        addAndMakeVisible (button);
    }

    doneButton.setName ("TuningDoneButton");
    doneButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (doneButton);
}

TuningPanel::~TuningPanel() = default;

void TuningPanel::selectChoice (const char* paramId, int index)
{
    if (auto* parameter = parameterTree.getParameter (paramId))
        writeAsCompleteGesture (*parameter, parameter->convertTo0to1 (static_cast<float> (index)));

    refreshSelection();
}

void TuningPanel::refreshSelection()
{
    const int key = choiceIndex (parameterTree, ParameterId::key);
    const int scale = choiceIndex (parameterTree, ParameterId::scale);

    // A button repaints itself when its toggle state changes; nothing else on the card shows the selection.
    for (size_t i = 0; i < keyButtons.size(); ++i)
        keyButtons[i].setToggleState (static_cast<int> (i) == key, juce::dontSendNotification);

    for (size_t i = 0; i < scaleButtons.size(); ++i)
        scaleButtons[i].setToggleState (static_cast<int> (i) == scale, juce::dontSendNotification);
}

void TuningPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int cw = juce::jmin (w - 2 * edgeMargin, maxCardWidth);

    int x = anchor.x - cw / 2;
    x = x < edgeMargin ? edgeMargin : juce::jmin (x, juce::jmax (w - cw - edgeMargin, edgeMargin));

    int y = anchor.y - anchorToTop;
    y = y < minCardTop ? minCardTop : juce::jmin (y, juce::jmax (h - cardHeight - edgeMargin, minCardTop));

    card = { x, y, cw, cardHeight };

    doneButton.setBounds (x + cw - 60, y + 10, 46, 20);

    // Two rows of six notes (C to F, F# to B), then two rows of scales (three, two).
    for (size_t i = 0; i < keyButtons.size(); ++i)
    {
        const int n = static_cast<int> (i);
        keyButtons[i].setBounds (x + 16 + (n % 6) * 46, y + 51 + (n / 6) * 28, 40, 23);
    }

    for (size_t i = 0; i < scaleButtons.size(); ++i)
    {
        const int n = static_cast<int> (i);
        scaleButtons[i].setBounds (x + 16 + (n % 3) * 94, y + 139 + (n / 3) * 28, 88, 23);
    }
}

void TuningPanel::paint (juce::Graphics& g)
{
    g.fillAll (palette::dim.withAlpha (dimAlpha));

    const auto area = card.toFloat();
    juce::Path shape;
    shape.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               cardCornerSize, cardCornerSize);

    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, area.getX(), area.getY(),
                                             palette::backgroundBottom, area.getX(), area.getBottom(), false));
    g.fillPath (shape);

    g.setColour (palette::foreground.withAlpha (outlineAlpha));
    g.strokePath (shape, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const int x = card.getX();
    const int y = card.getY();
    g.setColour (palette::foreground);
    drawCardText (g, "MUSICAL KEY & SCALE", juce::Font (11.0f, juce::Font::bold), { x + 16, y + 11, 220, 17 });
    drawCardText (g, "ROOT NOTE", juce::Font (9.0f, juce::Font::bold), { x + 16, y + 32, 220, 15 });
    drawCardText (g, "SCALE", juce::Font (9.0f, juce::Font::bold), { x + 16, y + 118, 220, 15 });
    drawCardText (g, "TUNE = response time. Chromatic allows all 12 notes.", juce::Font (9.0f, juce::Font::plain),
                  { x + 16, y + 195, card.getWidth() - 32, 15 });
}

void TuningPanel::mouseDown (const juce::MouseEvent& event)
{
    // The right and bottom edge lines lie outside the card (Rectangle::contains), so they close it.
    if (card.contains (event.position.toInt()))
        return;

    if (onClose)
        onClose();
}

bool TuningPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false))
    {
        focusFirstOrLastButton (! key.getModifiers().isShiftDown());
        return true;
    }

    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;

    if (onClose)
        onClose();

    return true;
}

void TuningPanel::focusFirstOrLastButton (bool first)
{
    // The panel is its own keyboard focus container: from the panel itself JUCE would look for the
    // next component in the editor instead.
    const auto buttons = createKeyboardFocusTraverser()->getAllComponents (this);

    if (! buttons.empty())
        (first ? buttons.front() : buttons.back())->grabKeyboardFocus();
}

} // namespace tavrin
