// The parameter controls driven by real mouse and key events through the editor's window, observed
// through a parameter listener.

#include "tests/editor/EditorTestSupport.h"

#include <array>

namespace tavrin::test
{
namespace
{

// The parameters move in steps of 0.001; written values are compared to that resolution.
constexpr float stepTolerance = 1.0e-6f;

// Builds a whole editor for one parameter and its control. Members initialise in declaration
// order, so the harness must stay first: both references are looked up in it. The recorder stays
// last, since it takes the parameter; being destroyed first, it goes while the parameter still
// exists.
struct ControlFixture
{
    explicit ControlFixture (const char* paramId)
        : parameter (harness.parameter (paramId)),
          control (harness.get<LoFiControl> (juce::String ("Control_") + paramId))
    {
    }

    // Puts the parameter at a starting point as a host would. The write is itself reported to the
    // recorder, outside any gesture, so the clear must follow it; otherwise valuesOutsideGesture
    // would start above zero.
    void setValue (float value)
    {
        parameter.setValueNotifyingHost (value);
        recorder.clear();
    }

    EditorHarness harness;
    juce::RangedAudioParameter& parameter;
    LoFiControl& control;
    ParameterRecorder recorder { parameter };
};

// Holds for interactions that write nothing, too: it counts gesture begins and ends and stray
// writes, not the values written inside the gesture.
void expectOneGesture (const ParameterRecorder& recorder)
{
    EXPECT_EQ (recorder.gestureBegins, 1);
    EXPECT_EQ (recorder.gestureEnds, 1);
    EXPECT_EQ (recorder.valuesOutsideGesture, 0);
}

TEST (LoFiControl, VerticalDragCoversTheRangeOverTheControlsTravel)
{
    // start and expected are normalised 0..1, dy is in pixels and negative upwards. The value
    // moves by -dy / travel: BODY from 0 by -62.5 gives 62.5 / 125 = 0.5, and from 0.5 by 250
    // gives 0.5 - 2 = -1.5, held at 0.
    struct Row { const char* id; float start; float dy; bool shiftAtDown; bool shiftAfterDown; float expected; };
    const std::array<Row, 9> rows { {
        { "BODY", 0.0f, -125.0f, false, false, 1.0f },   // a knob's full range is 125 px
        { "BODY", 0.0f, -62.5f, false, false, 0.5f },
        { "BODY", 0.5f, -125.0f, false, false, 1.0f },   // stops at the top
        { "BODY", 0.5f, 250.0f, false, false, 0.0f },    // and at the bottom
        { "BODY", 0.0f, -125.0f, true, false, 0.1f },    // shift at mouse-down: a tenth of the scale
        { "BODY", 0.0f, -125.0f, false, true, 1.0f },    // shift pressed only during the drag: coarse
        { "TUNE", 0.0f, -140.0f, false, false, 1.0f },   // a 227 px fader with icon: 140 px of track
        { "TUNE", 0.0f, -70.0f, false, false, 0.5f },
        { "MIX", 1.0f, 140.0f, false, false, 0.0f },
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.id) + " from " + juce::String (row.start) + " by " + juce::String (row.dy)
                      + (row.shiftAtDown ? " shift" : "") + (row.shiftAfterDown ? " shift later" : ""));
        // A new editor for each row, so neither recorded counts nor a drag's state carry over to
        // the next.
        ControlFixture fixture (row.id);
        fixture.setValue (row.start);

        auto& harness = fixture.harness;
        // The press point does not enter the expected values: a press must not make the value jump
        // to the pointer. From y = 120 the longer drags also leave the control (120 - 125 = -5),
        // and must still be followed there.
        const juce::Point<float> from (35.0f, 120.0f);
        const auto atDown = row.shiftAtDown ? EditorHarness::shiftLeft() : EditorHarness::left();
        // With shiftAfterDown the press is plain and the later events carry shift, which shows
        // that the scale is chosen at the press and kept for the whole drag.
        const auto whileDragging = row.shiftAfterDown ? EditorHarness::shiftLeft() : atDown;

        harness.mouseDown (fixture.control, from, atDown);
        EXPECT_TRUE (fixture.recorder.gestureOpen());
        // Both moves are measured from the press point, so the second is the total distance and
        // not an addition to the first. The result must depend on the total alone, however many
        // moves deliver it.
        harness.mouseDrag (fixture.control, from.translated (0.0f, row.dy * 0.5f), whileDragging);
        harness.mouseDrag (fixture.control, from.translated (0.0f, row.dy), whileDragging);
        EXPECT_TRUE (fixture.recorder.gestureOpen());
        harness.mouseUp (fixture.control, from.translated (0.0f, row.dy), whileDragging);

        EXPECT_NEAR (fixture.parameter.getValue(), row.expected, stepTolerance);
        expectOneGesture (fixture.recorder);
    }
}

TEST (LoFiControl, PressWithoutMovementOpensAndClosesAGestureWithoutWriting)
{
    ControlFixture fixture ("PLESSA");
    fixture.setValue (0.3f);

    fixture.harness.click (fixture.control, { 35.0f, 100.0f });

    expectOneGesture (fixture.recorder);
    // Even rewriting the unchanged 0.3 would count as a value here, as listeners hear of each
    // write.
    EXPECT_TRUE (fixture.recorder.values.empty());
    EXPECT_NEAR (fixture.parameter.getValue(), 0.3f, stepTolerance);
}

TEST (LoFiControl, DoubleClickWritesTheDefaultInOneGesture)
{
    ControlFixture fixture ("BODY");
    fixture.setValue (0.9f);

    fixture.harness.doubleClick (fixture.control, { 35.0f, 100.0f });

    // Each press opens and closes its own drag gesture; the reset is the one value written.
    ASSERT_EQ (fixture.recorder.values.size(), 1u);
    EXPECT_NEAR (fixture.recorder.values[0], 0.46f, stepTolerance);
    EXPECT_NEAR (fixture.parameter.getValue(), 0.46f, stepTolerance);
    EXPECT_EQ (fixture.recorder.valuesOutsideGesture, 0);
    // Compares begins with ends instead of expecting one of each, because the two presses add
    // gestures of their own.
    EXPECT_EQ (fixture.recorder.gestureBegins, fixture.recorder.gestureEnds);
}

TEST (LoFiControl, RightButtonDoubleClickChangesNothing)
{
    ControlFixture fixture ("BODY");
    fixture.setValue (0.9f);

    fixture.harness.doubleClick (fixture.control, { 35.0f, 100.0f }, EditorHarness::right());

    EXPECT_EQ (fixture.recorder.gestureBegins, 0);
    EXPECT_TRUE (fixture.recorder.values.empty());
    EXPECT_NEAR (fixture.parameter.getValue(), 0.9f, stepTolerance);
}

TEST (LoFiControl, KeysStepJumpOrPassOn)
{
    // used is what the key handler must return; false lets the key pass on to others. Plain arrows
    // step by 0.01, with shift by 0.001.
    struct Row { int key; bool shift; float start; float expected; bool used; };
    const std::array<Row, 12> rows { {
        { juce::KeyPress::homeKey, false, 0.5f, 0.0f, true },
        { juce::KeyPress::endKey, false, 0.5f, 1.0f, true },
        { juce::KeyPress::upKey, false, 0.5f, 0.51f, true },
        { juce::KeyPress::rightKey, false, 0.5f, 0.51f, true },
        { juce::KeyPress::downKey, false, 0.5f, 0.49f, true },
        { juce::KeyPress::leftKey, false, 0.5f, 0.49f, true },
        { juce::KeyPress::upKey, true, 0.5f, 0.501f, true },
        { juce::KeyPress::downKey, true, 0.5f, 0.499f, true },
        { juce::KeyPress::upKey, false, 1.0f, 1.0f, true },
        { juce::KeyPress::downKey, false, 0.0f, 0.0f, true },
        { juce::KeyPress::pageUpKey, false, 0.5f, 0.5f, false },
        { juce::KeyPress::returnKey, false, 0.5f, 0.5f, false },
    } };

    for (const auto& row : rows)
    {
        const juce::KeyPress key (row.key, row.shift ? juce::ModifierKeys::shiftModifier : 0, 0);
        SCOPED_TRACE (key.getTextDescription() + " from " + juce::String (row.start));
        ControlFixture fixture ("AIR");
        fixture.setValue (row.start);

        EXPECT_EQ (fixture.harness.pressKey (fixture.control, key), row.used);

        EXPECT_NEAR (fixture.parameter.getValue(), row.expected, stepTolerance);
        // A key at the end of the range (up at 1.0, down at 0.0) still counts as used and still
        // makes one gesture, though the value stays put.
        if (row.used)
            expectOneGesture (fixture.recorder);
        else
            EXPECT_EQ (fixture.recorder.gestureBegins, 0);
    }
}

TEST (LoFiControl, WheelMovesByItsDeltaInOneGesture)
{
    ControlFixture fixture ("HARMONY");
    fixture.setValue (0.5f);

    fixture.harness.wheel (fixture.control, { 35.0f, 100.0f }, 0.5f);

    // A delta of 0.5 moves the value by 0.06, from 0.5 to 0.56.
    EXPECT_NEAR (fixture.parameter.getValue(), 0.56f, stepTolerance);
    expectOneGesture (fixture.recorder);
}

TEST (LoFiControl, RightClickOnBodyDoesNothing)
{
    ControlFixture fixture ("BODY");
    fixture.setValue (0.7f);

    fixture.harness.click (fixture.control, { 30.0f, 60.0f }, EditorHarness::right());

    EXPECT_EQ (fixture.recorder.gestureBegins, 0);
    EXPECT_TRUE (fixture.recorder.values.empty());
    // The panel can be looked up while hidden, so visibility is what tells whether it was opened.
    EXPECT_FALSE (fixture.harness.get<TuningPanel> ("TuningPanel").isVisible());
}

TEST (LoFiControl, RightClickOnTuneOpensTheTuningPanelAtTheClickPoint)
{
    ControlFixture fixture ("TUNE");
    fixture.setValue (0.7f);
    auto& panel = fixture.harness.get<TuningPanel> ("TuningPanel");

    // The point reaches the panel truncated to whole pixels, in editor coordinates.
    fixture.harness.click (fixture.control, { 10.7f, 50.2f }, EditorHarness::right());

    EXPECT_TRUE (panel.isVisible());
    // The control's top left corner is at (244, 98) in the editor, so the anchor is (254, 148).
    // The 10.7 tells truncation from rounding, which would give 255.
    EXPECT_EQ (panel.anchor, juce::Point<int> (244 + 10, 98 + 50));
    // The last child is drawn in front: the panel must be there, or have only a tooltip window as
    // the last child in its place.
    EXPECT_EQ (fixture.harness.editor->getChildren().getLast() == &panel
                   || dynamic_cast<juce::TooltipWindow*> (fixture.harness.editor->getChildren().getLast()) != nullptr,
               true);
    EXPECT_EQ (fixture.recorder.gestureBegins, 0);
    EXPECT_TRUE (fixture.recorder.values.empty());

    ASSERT_TRUE (panel.onClose != nullptr);
    // Closing goes through the panel's callback, which must hide it; the assertion before it stops
    // the test if none is set.
    panel.onClose();
    EXPECT_FALSE (panel.isVisible());
}

TEST (LoFiControl, ReturnOrSpaceOnTuneOpensTheTuningPanelAtItsCentre)
{
    for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::spaceKey })
    {
        SCOPED_TRACE (key);
        ControlFixture fixture ("TUNE");
        auto& panel = fixture.harness.get<TuningPanel> ("TuningPanel");

        // Shift is held to show that a modifier does not keep these keys from opening the panel.
        EXPECT_TRUE (fixture.harness.pressKey (fixture.control, juce::KeyPress (key, juce::ModifierKeys::shiftModifier, 0)));

        EXPECT_TRUE (panel.isVisible());
        // The centre in whole pixels: 244 + 70 / 2 = 279 and 98 + 227 / 2 = 98 + 113 = 211.
        EXPECT_EQ (panel.anchor, juce::Point<int> (279, 211));
        EXPECT_EQ (fixture.recorder.gestureBegins, 0);
    }
}

TEST (LoFiControl, ValueTextFollowsTheParameter)
{
    EditorHarness harness;
    auto& mix = harness.parameter ("MIX");
    mix.setValueNotifyingHost (0.0f);
    const auto atZero = harness.snapshot();
    mix.setValueNotifyingHost (1.0f);
    const auto atOne = harness.snapshot();

    // The value text row of the MIX control (454, 98 + 227 - 22 - 13, 70, 13) differs.
    bool differs = false;
    // Covers y from 98 + 227 - 22 - 13 = 290 up to 303 and stops at the first differing pixel.
    // Only this row is compared, so a change elsewhere in the picture cannot make the test pass.
    for (int y = 290; y < 303 && ! differs; ++y)
        for (int x = 454; x < 524 && ! differs; ++x)
            differs = atZero.getPixelAt (x, y) != atOne.getPixelAt (x, y);

    EXPECT_TRUE (differs);
}

} // namespace
} // namespace tavrin::test
