#pragma once

#include "dsp/ControlLaws.h" // harmonyGain and the other laws the texts show

#include <juce_core/juce_core.h>

namespace tavrin
{

/** Unit label of a float parameter: "ms" for TUNE, "dB" for BODY, AIR and HARMONY, "%" for the rest. */
juce::String parameterUnitLabel (const juce::String& id);

/** Value text of a float parameter in its user units ("17.3 ms", "+1.1 dB", "Off", "52%"); "." decimal point. */
juce::String formatParameterValue (const juce::String& id, float value);

/** Value 0..1 a typed text stands for; unreadable text, or text with a foreign unit, gives the clamped default. */
float parseParameterText (const juce::String& id, const juce::String& text, float defaultValue);

} // namespace tavrin
