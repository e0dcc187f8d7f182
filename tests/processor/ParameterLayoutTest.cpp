/*
 * Checks a real processor's parameters against one table of expected rows, then looks closer at
 * the float grid, the choice lists, the starting values and the value texts. The fixture builds a
 * new processor for each test, so values set in one do not reach another. Raw values are what the
 * parameter tree stores, and normalised ones are the 0..1 values a host sees; the two coincide for
 * the float parameters but not for MODE, KEY and SCALE. The closing test covers the clamp by
 * itself, without a processor.
 */
#include "dsp/Sanitize.h"
#include "processor/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class ParameterSetTest : public ::testing::Test
{
protected:
    // Uses EXPECT_NE because a fatal assertion needs a function returning void. The id must
    // therefore be one the tree holds, since the reference is formed either way.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        auto* p = processor.parameterTree.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Declared before the processor because members are built in order and destroyed in reverse:
    // JUCE's message system is then running before the processor exists and outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    tavrin::TavrinPlessaAudioProcessor processor;
};

// Selects which JUCE parameter class a row must turn out to be when the host-order test casts it.
enum class Kind
{
    floating,
    choice,
    boolean
};

struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // In the parameter's own units, not normalised: for a choice it is the index, so MODE's 1
    // means the second entry.
    float defaultRaw;
    const char* label;
};

// Host order, with raw defaults and unit labels.
const Row rows[] = {
    { "PLESSA", "Plessa", Kind::floating, 0.52f, "%" },
    { "BODY", "Body", Kind::floating, 0.46f, "dB" },
    { "AIR", "Air", Kind::floating, 0.5f, "dB" },
    { "MELODY", "Melody", Kind::floating, 0.75f, "%" },
    { "TUNE", "Tune", Kind::floating, 0.65f, "ms" },
    { "HARMONY", "Harmony", Kind::floating, 0.0f, "dB" },
    { "MIX", "Mix", Kind::floating, 1.0f, "%" },
    { "MODE", "Mode", Kind::choice, 1.0f, "" },
    { "BYPASS", "Bypass", Kind::boolean, 0.0f, "" },
    { "KEY", "Musical Key", Kind::choice, 0.0f, "" },
    { "SCALE", "Musical Scale", Kind::choice, 0.0f, "" },
    { "DETAIL", "Detail", Kind::floating, 0.35f, "%" },
    { "HUMANIZE", "Humanize", Kind::floating, 0.45f, "%" },
    { "SMOOTH", "Smooth", Kind::floating, 0.25f, "%" },
};
} // namespace

TEST_F (ParameterSetTest, FourteenParametersInHostOrderWithIdsNamesAndLabels)
{
    const auto& parameters = processor.getParameters();
    // Fatal, because the loop below indexes the parameters, the ids and the rows up to 13.
    ASSERT_EQ (parameters.size(), 14);
    ASSERT_EQ (tavrin::ParameterIds.size(), 14u);

    for (int i = 0; i < 14; ++i)
    {
        // The position in the table is part of the expectation: hosts may address parameters by
        // index, so moving a row means the processor's order has moved too.
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->getParameterID(), row.id);
        // These are plain character pointers, so the contents have to be compared rather than the
        // addresses.
        EXPECT_STREQ (tavrin::ParameterIds[static_cast<size_t> (i)], row.id);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getLabel(), row.label);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        EXPECT_EQ (withId->getCategory(), juce::AudioProcessorParameter::genericParameter);

        switch (row.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (withId), nullptr); break;
            case Kind::choice: EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (withId), nullptr); break;
            case Kind::boolean: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr); break;
        }
        // Looking up by id must lead to the very object found by position, not to another with the
        // same id.
        EXPECT_EQ (processor.parameterTree.getParameter (row.id), withId);
    }
}

TEST_F (ParameterSetTest, FloatParametersShareTheThousandthGrid)
{
    for (const auto& row : rows)
    {
        if (row.kind != Kind::floating)
            continue;
        SCOPED_TRACE (row.id);
        const auto& range = parameter (row.id).getNormalisableRange();
        // A 0..1 range with skew 1 makes raw and normalised values equal, which is why the default
        // below can be compared with the raw figure directly.
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, 1.0f);
        EXPECT_EQ (range.interval, 0.001f);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The normalised default is the default snapped to the grid, in single precision.
        EXPECT_FLOAT_EQ (parameter (row.id).getDefaultValue(), row.defaultRaw);

        // Values set on the parameter land on the 0.001 grid.
        parameter (row.id).setValueNotifyingHost (0.12345f);
        // 0.12345 / 0.001 is 123.45, which rounds to step 123 and is stored as 0.123.
        EXPECT_FLOAT_EQ (processor.parameterTree.getRawParameterValue (row.id)->load(), 0.123f);
    }
}

TEST_F (ParameterSetTest, ChoiceParametersListTheirChoicesAndDefaults)
{
    // Casting to a reference throws std::bad_cast if the parameter is of another class, so the
    // test fails here instead of going on with a null pointer.
    auto& mode = dynamic_cast<juce::AudioParameterChoice&> (parameter ("MODE"));
    auto& key = dynamic_cast<juce::AudioParameterChoice&> (parameter ("KEY"));
    auto& scale = dynamic_cast<juce::AudioParameterChoice&> (parameter ("SCALE"));
    EXPECT_EQ (mode.choices, juce::StringArray ({ "Smooth Lift", "Vocal Glow", "Body Punch", "Air Max" }));
    EXPECT_EQ (key.choices, juce::StringArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (scale.choices,
               juce::StringArray ({ "Chromatic", "Major", "Natural Minor", "Dorian", "Minor Pentatonic" }));

    // Through the host-facing base class, as a host sees them.
    juce::AudioProcessorParameter& modeParameter = mode;
    juce::AudioProcessorParameter& keyParameter = key;
    juce::AudioProcessorParameter& scaleParameter = scale;
    // Four choices span indices 0 to 3, so index 1 is normalised to 1/3.
    EXPECT_FLOAT_EQ (modeParameter.getDefaultValue(), 1.0f / 3.0f);
    EXPECT_EQ (keyParameter.getDefaultValue(), 0.0f);
    EXPECT_EQ (scaleParameter.getDefaultValue(), 0.0f);
    EXPECT_EQ (parameter ("BYPASS").getDefaultValue(), 0.0f);

    EXPECT_EQ (modeParameter.getText (modeParameter.getValue(), 100), "Vocal Glow");
    // The last index always maps to 1: 11 of 0..11 here, and 4 of 0..4 for the scale below.
    EXPECT_EQ (keyParameter.getText (key.convertTo0to1 (11.0f), 100), "B");
    EXPECT_EQ (scaleParameter.getText (scale.convertTo0to1 (4.0f), 100), "Minor Pentatonic");
    EXPECT_EQ (parameter ("BYPASS").getText (0.0f, 100), "Off");
    EXPECT_EQ (parameter ("BYPASS").getText (1.0f, 100), "On");
}

TEST_F (ParameterSetTest, NewProcessorStartsInVocalGlowWithAirRaisedAboveItsDefault)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const float raw = processor.parameterTree.getRawParameterValue (row.id)->load();
        // Wrapped in std::string to compare the characters; two const char* would be compared by
        // address.
        if (std::string (row.id) == "AIR")
            EXPECT_FLOAT_EQ (raw, 0.58f); // grid value 580 * 0.001 in single precision
        else
            EXPECT_FLOAT_EQ (raw, row.defaultRaw);
    }
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("MODE")->load(), 1.0f);

    auto& air = parameter ("AIR");
    EXPECT_EQ (air.convertFrom0to1 (air.getDefaultValue()), 0.5f);
    // Does what a host's reset to default does. AIR goes to its declared 0.5, not back to the 0.58
    // it started with, so the two figures have to be kept apart.
    air.setValueNotifyingHost (air.getDefaultValue());
    EXPECT_EQ (processor.parameterTree.getRawParameterValue ("AIR")->load(), 0.5f);
}

TEST_F (ParameterSetTest, FloatParametersUseTheValueTextFunctions)
{
    auto& tune = parameter ("TUNE");
    // 32.2 comes from 3 + 117 * (1 - 0.5)^2 = 32.25, a tie that rounds to the even digit.
    EXPECT_EQ (tune.getText (0.5f, 2), "32.2 ms"); // the length limit is ignored
    EXPECT_EQ (tune.getCurrentValueAsText(), "17.3 ms");
    EXPECT_EQ (parameter ("AIR").getCurrentValueAsText(), "+1.1 dB");
    EXPECT_EQ (parameter ("HARMONY").getCurrentValueAsText(), "Off");
    EXPECT_EQ (parameter ("HARMONY").getLabel(), "dB");
    EXPECT_EQ (parameter ("MIX").getCurrentValueAsText(), "100%");

    // The text gives about 0.72265, and the parameter then snaps that to its nearest thousandth.
    EXPECT_FLOAT_EQ (tune.convertFrom0to1 (tune.getValueForText ("12 ms")), 0.723f);
    // Only HARMONY understands "off"; for BODY it is not a number, so the parameter's default is
    // returned.
    EXPECT_FLOAT_EQ (parameter ("BODY").getValueForText ("off"), 0.46f);
    EXPECT_FLOAT_EQ (parameter ("HARMONY").getValueForText ("-20.9 dB"), 0.5f);
}

TEST (Clamp01, NonFiniteAndNegativeGiveZeroAboveOneGivesOne)
{
    const float inf = std::numeric_limits<float>::infinity();
    // +infinity gives 0 and not 1: a non-finite value counts as invalid rather than as very large,
    // so the finiteness test has to come before the upper limit.
    const struct
    {
        float in, out;
    } cases[] = { { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                  { -inf, 0.0f },
                  { inf, 0.0f },
                  { -0.5f, 0.0f },
                  { 1.5f, 1.0f },
                  { 0.25f, 0.25f },
                  { 1.0f, 1.0f },
                  { 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_EQ (tavrin::clamp01 (c.in), c.out) << c.in;
}
