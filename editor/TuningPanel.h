#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavrin
{

/** Key and scale chooser: an overlay over the whole editor with one card placed around `anchor`. */
class TuningPanel : public juce::Component
{
public:
    explicit TuningPanel (juce::AudioProcessorValueTreeState& parameterTree);
    ~TuningPanel() override;

    void resized() override;

    /** Brings the highlighted key and scale in line with the parameters. */
    void refreshSelection();

    /** Asks the owner to close the panel. */
    std::function<void()> onClose;

    /** Point in the panel's (and the editor's) coordinates the card is placed around. */
    juce::Point<int> anchor { 280, 160 };
    /** The card's area, set by resized. */
    juce::Rectangle<int> card;

private:
    juce::AudioProcessorValueTreeState& parameterTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuningPanel)
};

} // namespace tavrin
