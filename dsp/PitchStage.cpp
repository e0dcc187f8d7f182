#include "dsp/PitchStage.h"

#include "dsp/Sanitize.h"

namespace tavrin
{

// Placeholder: a zero-latency pass-through until the pitch stage lands.
void PitchStage::prepare (double rate)
{
    sampleRate = sanitizeSampleRate (rate);
    pitchLatency = 0;
    reset();
}

void PitchStage::reset() noexcept
{
    humanizeCurrent = humanizeTarget;
    snapPending = true;
}

void PitchStage::process (juce::AudioBuffer<float>&) noexcept {}

} // namespace tavrin
