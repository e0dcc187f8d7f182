#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tavrin
{

/** Meter value 0..1 of a block's first two channels: 42 % RMS over -48..0 dB, 58 % peak over -54..0 dB. */
float computeMeterLevel (const juce::AudioBuffer<float>& buffer) noexcept;

} // namespace tavrin
