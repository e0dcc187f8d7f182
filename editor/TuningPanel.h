#pragma once

#include "processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tavrin
{

/** The key and scale chooser: a dimming overlay over the whole editor with one card of twelve
    root-note buttons, five scale buttons and DONE. Each note or scale click is one host gesture. */
class TuningPanel : public juce::Component
{
public:
    explicit TuningPanel (juce::AudioProcessorValueTreeState& parameterTree);
    ~TuningPanel() override;

    /** Closes the card outside the card, on Escape and on DONE. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Dim, card gradient and outline, headings and hint line. */
    void paint (juce::Graphics& g) override;
    /** Escape asks the owner to close; Tab on the panel itself focuses its first button (Shift+Tab:
        its last); every other key goes on to the editor. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Places the card around `anchor`, clear of the header and the window's edges. */
    void resized() override;

    /** Toggles the buttons of the current KEY and SCALE on and all others off. */
    void refreshSelection();

    /** Asks the owner to close the panel; set by the editor. */
    std::function<void()> onClose;

private:
    juce::AudioProcessorValueTreeState& parameterTree;
    /** Root-note buttons, index = pitch class. */
    std::array<juce::TextButton, keyNames.size()> keyButtons;
    /** Scale buttons, index = scale type. */
    std::array<juce::TextButton, scaleNames.size()> scaleButtons;
    /** Closes the panel. */
    juce::TextButton doneButton { "DONE" };

public:
    /** Point in the panel's (and the editor's) coordinates that the card is placed around. */
    juce::Point<int> anchor { 280, 160 };
    /** The card's area, set by resized. */
    juce::Rectangle<int> card;

private:
    /** One gesture writing choice `index` of the parameter `paramId`, then a refresh. */
    void selectChoice (const char* paramId, int index);
    /** Gives the keyboard focus to the card's first button in Tab order, or its last. */
    void focusFirstOrLastButton (bool first);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuningPanel)
};

} // namespace tavrin
