#include "dsp/PitchShifter.h"

#include <algorithm>

namespace tavrin
{

// Placeholder: passes audio through with no delay until the spectral transposer lands.
PitchShifter::PitchShifter (uint32_t s) : seed (s) {}
PitchShifter::~PitchShifter() = default;

void PitchShifter::configure (int channels, int, int, bool) { channelCount = channels; }
int PitchShifter::inputLatency() const noexcept { return 0; }
int PitchShifter::outputLatency() const noexcept { return 0; }
void PitchShifter::setTransposeFactor (float, float) noexcept {}
void PitchShifter::setFormantFactor (float, bool) noexcept {}
void PitchShifter::setFormantBase (float) noexcept {}
void PitchShifter::reset() noexcept {}

void PitchShifter::process (const float* const* inputs, int inputSamples, float* const* outputs, int) noexcept
{
    for (int c = 0; c < channelCount; ++c)
        std::copy (inputs[c], inputs[c] + inputSamples, outputs[c]);
}

} // namespace tavrin
