/*
 * Applies a program as ten separate host gestures on the parameter tree, and turns a raw MODE
 * value or an index into a program number or name.
 */
#include "processor/ModePresets.h"

#include "processor/ParameterGesture.h"

#include <cmath>

namespace tavrin
{

namespace
{
/** One host gesture that sets a parameter to an unnormalised value (snapped by the parameter's range). */
void writeAsGesture (juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    if (auto* parameter = parameters.getParameter (id))
        writeAsCompleteGesture (*parameter, parameter->convertTo0to1 (value));
}
} // namespace

juce::String getVocalModeName (int index)
{
    return vocalModeNames[(size_t) juce::jlimit (0, numVocalModes - 1, index)];
}

int vocalModeFromRawValue (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return defaultVocalMode;

    // Clamping before the cast keeps a huge value from overflowing the int; 2.5 becomes 3.
    const auto clamped = juce::jlimit (0.0f, (float) (numVocalModes - 1), rawValue);
    return (int) std::roundf (clamped);
}

void applyModePreset (juce::AudioProcessorValueTreeState& parameters, int index)
{
    // Refused rather than clamped as in getVocalModeName: index 4 writes nothing, though its name
    // would be that of mode 3.
    if (index < 0 || index >= numVocalModes)
        return;

    const auto& row = modePresets[(size_t) index];

    for (size_t column = 0; column < modePresetParameterIds.size(); ++column)
        writeAsGesture (parameters, modePresetParameterIds[column], row[column]);

    writeAsGesture (parameters, ParameterId::mode, (float) index);
}

} // namespace tavrin
