#include "editor/TuningPanel.h"

namespace tavrin
{

TuningPanel::TuningPanel (juce::AudioProcessorValueTreeState& tree) : parameterTree (tree)
{
    setName ("TuningPanel");
}

TuningPanel::~TuningPanel() = default;

void TuningPanel::resized() {}

void TuningPanel::refreshSelection() {}

} // namespace tavrin
