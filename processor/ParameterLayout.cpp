/*
 * Builds the parameter list from which the processor's parameter tree is constructed. Parameters
 * are appended to one vector in the order of ParameterIds, because that order gives the host its
 * parameter indices. Float parameters go through one lambda, which ties their text to
 * formatParameterValue and parseParameterText; the choices and the bypass switch are built
 * directly.
 */
#include "processor/ParameterLayout.h"

#include "processor/ParameterText.h"

#include <memory>
#include <vector>

namespace tavrin
{

namespace
{
// Float values snap to multiples of this step, so 0.4567 becomes 0.457.
constexpr float parameterStep = 0.001f;

// Takes a pointer and a count so that one function serves name arrays of different lengths.
juce::StringArray toStringArray (const char* const* names, size_t count)
{
    juce::StringArray result;
    for (size_t i = 0; i < count; ++i)
        result.add (names[i]);
    return result;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Every float parameter gets its own copy of this range, so raw and normalised values coincide.
    const juce::NormalisableRange<float> sharedRange (0.0f, 1.0f, parameterStep, 1.0f, false);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    // The vector and the range are captured by reference because the lambda is used only inside
    // this function. The two text callbacks outlive it, so they hold their own copies of id and
    // defaultValue.
    auto makeFloatParameter = [&parameters, &sharedRange] (const juce::String& id, const juce::String& name,
                                                           float defaultValue)
    {
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel (parameterUnitLabel (id))
                              .withStringFromValueFunction ([id] (float value, int /*maximumLength*/)
                                                            { return formatParameterValue (id, value); })
                              .withValueFromStringFunction ([id, defaultValue] (const juce::String& text)
                                                            { return parseParameterText (id, text, defaultValue); });

        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, parameterVersionHint }, name, sharedRange, defaultValue, attributes));
    };

    makeFloatParameter (ParameterId::plessa, "Plessa", 0.52f);
    makeFloatParameter (ParameterId::body, "Body", 0.46f);
    makeFloatParameter (ParameterId::air, "Air", 0.5f);
    makeFloatParameter (ParameterId::melody, "Melody", 0.75f);
    makeFloatParameter (ParameterId::tune, "Tune", 0.65f);
    makeFloatParameter (ParameterId::harmony, "Harmony", 0.0f);
    makeFloatParameter (ParameterId::mix, "Mix", 1.0f);

    // A choice's raw value is the position of its name, so default 1 selects "Vocal Glow".
    // Reordering the names would change what an index means.
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParameterId::mode, parameterVersionHint }, "Mode",
        toStringArray (vocalModeNames.data(), vocalModeNames.size()), 1));
    parameters.push_back (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParameterId::bypass, parameterVersionHint }, "Bypass", false));
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParameterId::key, parameterVersionHint }, "Musical Key",
        toStringArray (keyNames.data(), keyNames.size()), 0));
    parameters.push_back (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParameterId::scale, parameterVersionHint }, "Musical Scale",
        toStringArray (scaleNames.data(), scaleNames.size()), 0));

    // These three come last, as in ParameterIds; moving them up to the other floats would shift
    // the host index of MODE, BYPASS, KEY and SCALE.
    makeFloatParameter (ParameterId::detail, "Detail", 0.35f);
    makeFloatParameter (ParameterId::humanize, "Humanize", 0.45f);
    makeFloatParameter (ParameterId::smooth, "Smooth", 0.25f);

    // Moves ownership of the parameters out of the vector into the layout.
    return juce::AudioProcessorValueTreeState::ParameterLayout (parameters.begin(), parameters.end());
}

} // namespace tavrin
