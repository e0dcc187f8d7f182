#include "editor/FinishPanel.h"

namespace tavrin
{

FinishPanel::FinishPanel (juce::AudioProcessorValueTreeState& tree) : parameterTree (tree)
{
    setName ("FinishPanel");
    setSize (272, 144);
}

FinishPanel::~FinishPanel() = default;

} // namespace tavrin
