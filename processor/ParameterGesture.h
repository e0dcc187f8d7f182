#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavrin
{

/** Writes a normalised value to a parameter as one complete host gesture: begin, set, end. */
void writeAsCompleteGesture (juce::AudioProcessorParameter& parameter, float normalisedValue);

} // namespace tavrin
