#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** The three finish controls, shown in a call-out box from the FINISH button. */
class FinishPanel : public juce::Component
{
public:
    explicit FinishPanel (juce::AudioProcessorValueTreeState& parameterTree);
    ~FinishPanel() override;

private:
    juce::AudioProcessorValueTreeState& parameterTree;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FinishPanel)
};

} // namespace tavrin
