/*
 * Pins down how the preset programs behave when a host lists, reads and selects them. Choosing a
 * program writes that mode's row into nine parameters and then MODE, while the current program is
 * worked out from MODE's raw value alone. Setting MODE by itself therefore changes the reported
 * program but not the row. Tests that look for unwanted changes first move the parameters to
 * distinct values and take a snapshot, and a recorder attached after the setup captures the
 * notifications a host would get.
 */
#include "tests/processor/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin
{
namespace
{
using test::allParameterIds;
using test::HostNotificationRecorder;
using test::parameterIndex;
using test::TestProcessor;

/** A row value as the parameter holds it: snapped to the parameter's grid. */
float snapped (TestProcessor& processor, const char* id, float value)
{
    // Row literals take the same rounding as stored values, which lets the tests compare floats
    // with exact equality.
    return processor.parameterTree.getParameter (id)->getNormalisableRange().snapToLegalValue (value);
}

// Reads the value in the parameter's own units, such as 0 to 3 for MODE, not the 0 to 1 form a
// host uses.
float raw (TestProcessor& processor, const char* id)
{
    return processor.parameterTree.getRawParameterValue (id)->load();
}

TEST (Programs, FourProgramsNamedAfterTheModesWithClampedIndex)
{
    TestProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 4);

    struct Case { int index; const char* name; };
    // Names clamp at both ends, unlike setCurrentProgram, which ignores an index outside 0 to 3.
    for (const auto& c : { Case { -1, "Smooth Lift" }, Case { 0, "Smooth Lift" }, Case { 1, "Vocal Glow" },
                           Case { 2, "Body Punch" }, Case { 3, "Air Max" }, Case { 4, "Air Max" },
                           Case { std::numeric_limits<int>::min(), "Smooth Lift" },
                           Case { std::numeric_limits<int>::max(), "Air Max" } })
        EXPECT_EQ (processor.getProgramName (c.index), juce::String (c.name)) << c.index;
}

TEST (Programs, ChangeProgramNameLeavesTheNamesAlone)
{
    TestProcessor processor;
    for (int i = -1; i <= 4; ++i)
        processor.changeProgramName (i, "Renamed");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (processor.getProgramName (i), juce::String (vocalModeNames[(size_t) i]));
}

TEST (Programs, CurrentProgramIsReadFromModesRawValue)
{
    TestProcessor processor;
    auto* mode = processor.parameterTree.getRawParameterValue ("MODE");

    struct Case { float raw; int program; };
    const auto inf = std::numeric_limits<float>::infinity();
    // Halves round up: 0.5 gives 1 and 2.5 gives 3. Finite values outside the range clamp, but NaN
    // and both infinities fall back to 1, the mode a new processor starts in.
    for (const auto& c : { Case { 2.0f, 2 }, Case { 2.5f, 3 }, Case { 0.5f, 1 }, Case { 1.5f, 2 }, Case { 0.49f, 0 },
                           Case { -1.0f, 0 }, Case { 7.0f, 3 }, Case { std::numeric_limits<float>::quiet_NaN(), 1 },
                           Case { inf, 1 }, Case { -inf, 1 } })
    {
        // Storing straight into the raw value bypasses the parameter's own snapping, so values
        // such as 0.49 or NaN reach getCurrentProgram.
        mode->store (c.raw);
        EXPECT_EQ (processor.getCurrentProgram(), c.program) << c.raw;
    }
}

TEST (Programs, NewProcessorStartsInVocalGlowWithItsRow)
{
    TestProcessor processor;
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (raw (processor, "AIR"), 0.58f);
    EXPECT_FLOAT_EQ (processor.parameterTree.getParameter ("AIR")->getDefaultValue(), 0.5f);
    for (size_t c = 0; c < modePresetParameterIds.size(); ++c)
        EXPECT_EQ (raw (processor, modePresetParameterIds[c]), snapped (processor, modePresetParameterIds[c], modePresets[1][c]));
}

TEST (Programs, EachProgramWritesItsRowAndModeAndKeepsKeyScaleMixBypass)
{
    for (int program = 0; program < 4; ++program)
    {
        SCOPED_TRACE (program);
        // A fresh processor per program keeps one row from hiding a write that the next one fails
        // to make.
        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);
        const auto before = test::readRawValues (processor.parameterTree);

        processor.setCurrentProgram (program);

        EXPECT_EQ (processor.getCurrentProgram(), program);
        EXPECT_EQ (raw (processor, "MODE"), (float) program);
        for (size_t c = 0; c < modePresetParameterIds.size(); ++c)
            EXPECT_EQ (raw (processor, modePresetParameterIds[c]),
                       snapped (processor, modePresetParameterIds[c], modePresets[(size_t) program][c]))
                << modePresetParameterIds[c];
        // HARMONY ends at 0 in each of the four programs, whatever it held before.
        EXPECT_EQ (raw (processor, "HARMONY"), 0.0f);

        for (const auto* kept : { "KEY", "SCALE", "MIX", "BYPASS" })
            EXPECT_EQ (raw (processor, kept), before[parameterIndex (kept)]) << kept;
    }
}

TEST (Programs, ProgramChangeIsTenGesturesWithModeLast)
{
    TestProcessor processor;
    HostNotificationRecorder recorder (processor);
    processor.setCurrentProgram (2);

    std::vector<const char*> order (modePresetParameterIds.begin(), modePresetParameterIds.end());
    order.push_back ("MODE");

    // Each parameter gives begin, change and end, so event g * 3 opens the gesture of entry g;
    // nine row entries plus MODE make 30 events. The ASSERT keeps the indexing below within
    // bounds.
    ASSERT_EQ (recorder.events.size(), order.size() * 3);
    for (size_t g = 0; g < order.size(); ++g)
    {
        const auto index = processor.parameterTree.getParameter (order[g])->getParameterIndex();
        using Kind = HostNotificationRecorder::Kind;
        EXPECT_EQ (recorder.events[g * 3].kind, Kind::begin) << order[g];
        EXPECT_EQ (recorder.events[g * 3 + 1].kind, Kind::change) << order[g];
        EXPECT_EQ (recorder.events[g * 3 + 2].kind, Kind::end) << order[g];
        for (size_t e = 0; e < 3; ++e)
            EXPECT_EQ (recorder.events[g * 3 + e].index, index) << order[g];
    }
}

TEST (Programs, OutOfRangeProgramChangesNothingAndSendsNoGesture)
{
    for (int index : { -1, 4, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (index);
        TestProcessor processor;
        test::setAll (processor.parameterTree, test::distinctValues);
        const auto before = test::readRawValues (processor.parameterTree);
        HostNotificationRecorder recorder (processor);

        processor.setCurrentProgram (index);

        EXPECT_TRUE (recorder.events.empty());
        EXPECT_EQ (test::readRawValues (processor.parameterTree), before);
    }
}

TEST (Programs, ChoosingTheCurrentProgramAgainRestoresAnEditedRow)
{
    TestProcessor processor;
    processor.setCurrentProgram (2);
    test::setParameter (processor.parameterTree, "BODY", 0.3f);
    ASSERT_EQ (processor.getCurrentProgram(), 2);

    HostNotificationRecorder recorder (processor);
    processor.setCurrentProgram (2);

    EXPECT_EQ (raw (processor, "BODY"), snapped (processor, "BODY", 0.68f));
    // Ten gestures of three events again: values that already match the row are still sent in
    // full, and so is MODE.
    EXPECT_EQ (recorder.events.size(), 30u);
}

TEST (Programs, AutomatingModeChangesOnlyMode)
{
    TestProcessor processor;
    test::setAll (processor.parameterTree, test::distinctValues);
    // MODE starts at a known 1, so the move to 3 below is a real change whatever value setAll
    // left.
    test::setParameter (processor.parameterTree, "MODE", 1.0f);
    auto expected = test::readRawValues (processor.parameterTree);

    test::setParameter (processor.parameterTree, "MODE", 3.0f);

    expected[parameterIndex ("MODE")] = 3.0f;
    EXPECT_EQ (test::readRawValues (processor.parameterTree), expected);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
}

} // namespace
} // namespace tavrin
