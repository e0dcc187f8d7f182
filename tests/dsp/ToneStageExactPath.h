#pragma once

#include <juce_dsp/juce_dsp.h>

namespace tavrin
{
class VocalChain;
}

namespace tavrin::test
{

/** ToneStage::process with exact scalar logarithms, powers and tanh: the reference for the stage's
    vector form. Runs on the chain's own tone stage state. */
void processToneStageExactly (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept;

} // namespace tavrin::test
