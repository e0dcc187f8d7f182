#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavrin::test
{

/** readStateBlock as it was when JUCE's XML parser read the text (behind a list of refused
    patterns): the tree to restore, or an invalid tree. Not safe on hostile input; for comparisons. */
juce::ValueTree readStateBlockWithJuceParser (const void* data, int sizeInBytes,
                                              const juce::AudioProcessorValueTreeState& parameters);

} // namespace tavrin::test
