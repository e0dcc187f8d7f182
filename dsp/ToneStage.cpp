#include "dsp/ToneStage.h"

#include "dsp/VocalChain.h"

namespace tavrin
{

// Placeholder until the tone stage lands: the block passes unchanged.
void ToneStage::reset (int mode) noexcept
{
    plessaCurrent = plessaTarget;
    bodyCurrent = bodyTarget;
    airCurrent = airTarget;
    detailCurrent = detailTarget;
    smoothCurrent = smoothTarget;
    activity = 0.0f;
    modeWeights = { 0.0f, 0.0f, 0.0f, 0.0f };
    modeWeights[static_cast<size_t> (mode)] = 1.0f;
}

void ToneStage::process (const VocalChain&, juce::dsp::AudioBlock<float>&) noexcept {}

void designToneFilters (VocalChain&) noexcept {}

} // namespace tavrin
