#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

namespace tavrin
{

/** Largest saved-state block accepted on restore: 4 MiB. */
constexpr uint32_t maxStateBlockSize = 4194304;

/** Parameters added after the first release: a restored tree that lacks one gets it with the value 0. */
constexpr std::array<const char*, 5> backFilledParameterIds { "KEY", "SCALE", "DETAIL", "HUMANIZE", "SMOOTH" };

/** Checks a restored tree against the parameters' identifiers and ranges and rewrites every
    accepted value as its clamped, snapped number; false means the whole tree must be ignored. */
bool validateStateTree (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);

/** Unwraps a saved-state block (JUCE's binary XML), completes and validates it; returns the tree
    to restore, or an invalid tree when the block must be ignored as a whole. */
juce::ValueTree readStateBlock (const void* data, int sizeInBytes,
                                const juce::AudioProcessorValueTreeState& parameters);

/** Restores a saved-state block into the parameter tree when it passes every check; otherwise
    leaves everything as it was. Parameters the block does not name keep their current values. */
void restoreStateBlock (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

/** Writes the parameter tree into a saved-state block (JUCE's binary XML wrapping). */
void writeStateBlock (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination);

} // namespace tavrin
