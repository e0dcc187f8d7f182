#pragma once

#include "editor/LoFiControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** The vocal finish controls DETAIL, HUMANIZE and SMOOTH as three knobs with captions, shown in a
    call-out box that owns the panel for one opening. Paints no background: the box's shows through. */
class FinishPanel : public juce::Component
{
public:
    /** Builds the three knobs on the tree and sets its own size, 272 x 144. */
    explicit FinishPanel (juce::AudioProcessorValueTreeState& parameterTree);
    /** Calls onDismissed: the call-out has closed and deletes the panel. */
    ~FinishPanel() override;

    /** Heading and the three captions. */
    void paint (juce::Graphics& g) override;
    /** Three fixed 76 x 94 cells in a row. */
    void resized() override;

    /** Repaints the knobs whose parameter moved since they last painted (called on every poll). */
    void repaintChangedControls();

    /** Called as the closed call-out deletes the panel; set by the editor (the focus goes back to FINISH). */
    std::function<void()> onDismissed;

private:
    LoFiControl detailControl;
    LoFiControl humanizeControl;
    LoFiControl smoothControl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FinishPanel)
};

} // namespace tavrin
