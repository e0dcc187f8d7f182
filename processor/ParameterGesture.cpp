/*
 * Brackets one value change between gesture begin and end, so the host records one edit.
 */
#include "processor/ParameterGesture.h"

namespace tavrin
{

void writeAsCompleteGesture (juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

} // namespace tavrin
