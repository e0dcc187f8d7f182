// The header's own actions (POWER, mode buttons) and the 30 Hz poll that mirrors the processor.

#include "tests/editor/EditorTestSupport.h"

#include <array>
#include <cmath>

namespace tavrin::test
{
namespace
{

// Picks the label by its position among the editor's labels: 0 is the title, 1 the mode, 2 the
// pitch readout. Adding or reordering labels in the editor shifts these indices, and every test
// that reads a label here depends on them.
juce::Label& pitchLabel (EditorHarness& harness) { return *harness.childrenOfType<juce::Label>().at (2); }
juce::Label& modeLabel (EditorHarness& harness) { return *harness.childrenOfType<juce::Label>().at (1); }

// Joins the letters of all toggled mode buttons in A to D order, so one comparison checks four
// buttons: "B" means B is on and the other three are off, while two lit buttons would give
// something like "AB".
juce::String toggledModeButtons (EditorHarness& harness)
{
    juce::String letters;
    for (const auto* letter : { "A", "B", "C", "D" })
        if (harness.get<juce::Button> (juce::String ("ModeButton_") + letter).getToggleState())
            letters << letter;
    return letters;
}

TEST (EditorPower, ClickIsOneGestureOnBypass)
{
    EditorHarness harness;
    auto& power = harness.get<juce::ToggleButton> ("PowerButton");
    auto& bypass = harness.parameter ("BYPASS");
    ParameterRecorder recorder (bypass);
    // The button shows the inverse of BYPASS: on means a value of 0, so the first click must turn
    // it off and write 1.
    ASSERT_TRUE (power.getToggleState());

    harness.click (power, { 20.0f, 9.0f });

    EXPECT_FALSE (power.getToggleState());
    EXPECT_EQ (bypass.getValue(), 1.0f);
    // One click must reach the host as a single value between one gesture begin and one end, so
    // that a host recording automation sees one complete edit.
    ASSERT_EQ (recorder.values.size(), 1u);
    EXPECT_EQ (recorder.gestureBegins, 1);
    EXPECT_EQ (recorder.gestureEnds, 1);
    EXPECT_EQ (recorder.valuesOutsideGesture, 0);

    harness.click (power, { 20.0f, 9.0f });

    EXPECT_TRUE (power.getToggleState());
    EXPECT_EQ (bypass.getValue(), 0.0f);
    // The recorder is not cleared between the clicks, so its counts add up: one begin from each
    // click makes 2.
    EXPECT_EQ (recorder.gestureBegins, 2);
}

TEST (EditorPower, FollowsBypassAutomationWithinOneTickWithoutAGesture)
{
    // The editor stays closed until BYPASS is already 1, which shows that a new editor takes its
    // button state from the parameter and not from a default.
    EditorHarness harness (false);
    auto& bypass = harness.parameter ("BYPASS");
    bypass.setValueNotifyingHost (1.0f);
    harness.openEditor();
    auto& power = harness.get<juce::ToggleButton> ("PowerButton");
    EXPECT_FALSE (power.getToggleState());

    ParameterRecorder recorder (bypass);
    bypass.setValueNotifyingHost (0.0f);
    // Drops what the test's own write to BYPASS recorded. It has to come after that write and
    // before the tick, so that anything recorded later comes from the editor: following automation
    // must not write the parameter back.
    recorder.clear();
    harness.tick();

    EXPECT_TRUE (power.getToggleState());
    EXPECT_EQ (recorder.gestureBegins, 0);
    EXPECT_TRUE (recorder.values.empty());
}

TEST (EditorModes, ClickSetsTheProgramAndTogglesExactlyThatButton)
{
    EditorHarness harness;
    harness.tick();
    EXPECT_EQ (toggledModeButtons (harness), "B");

    struct Row { const char* letter; int program; const char* label; };
    // Starting from B, each row selects a mode other than the one already active, so every click
    // has to cause a change. The program number is also the MODE choice index.
    const std::array<Row, 4> rows { {
        { "C", 2, "BODY PUNCH" }, { "A", 0, "SMOOTH LIFT" }, { "D", 3, "AIR MAX" }, { "B", 1, "VOCAL GLOW" },
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.letter);
        auto& button = harness.get<juce::Button> (juce::String ("ModeButton_") + row.letter);
        harness.click (button, { 11.0f, 9.0f });

        EXPECT_EQ (harness.processor.getCurrentProgram(), row.program);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (harness.parameter ("MODE")).getIndex(), row.program);
        EXPECT_EQ (toggledModeButtons (harness), row.letter);
        EXPECT_EQ (modeLabel (harness).getText(), row.label);
    }
}

TEST (EditorModes, ModeAutomationShowsWithinOneTick)
{
    EditorHarness harness;
    auto& mode = harness.parameter ("MODE");
    // The host-side setter takes a normalised value, so choice index 3 of 0 to 3 is converted
    // first, giving 1.0.
    mode.setValueNotifyingHost (mode.convertTo0to1 (3.0f));

    harness.tick();

    EXPECT_EQ (toggledModeButtons (harness), "D");
    EXPECT_EQ (modeLabel (harness).getText(), "AIR MAX");
}

TEST (EditorPoll, OneTickFromZeroSmoothsBandsAndLevels)
{
    EditorHarness harness;
    auto& editor = *harness.editor;
    harness.processor.inputLevel = 1.0f;
    harness.processor.outputLevel = 1.0f;
    harness.processor.dynamicsActivity = 1.0f;

    harness.tick();

    // From 0 with a target of 1, one tick brings each display value to 0.25. Float holds that
    // number exactly, so plain equality works.
    EXPECT_EQ (EditorTestAccess::displayInputLevel (editor), 0.25f);
    EXPECT_EQ (EditorTestAccess::displayOutputLevel (editor), 0.25f);
    EXPECT_EQ (EditorTestAccess::displayActivity (editor), 0.25f);

    // The processor's spectrum cannot be driven to 1 in one poll, so the smoothing step runs on a
    // snapshot of ones from the all-zero state.
    EditorTestAccess::smoothedSpectrum (editor).fill (0.0f);
    EditorTestAccess::spectrumSnapshot (editor).fill (1.0f);
    EditorTestAccess::smoothDisplayValues (editor);

    // The spectrum has its own rate: a band at 0 with a snapshot of 1 lands on 0.28 after one
    // step, not on the 0.25 of the levels.
    for (const auto value : EditorTestAccess::smoothedSpectrum (editor))
        EXPECT_EQ (value, 0.28f);
}

TEST (EditorPoll, PhaseWrapsOnceAboveTwoPi)
{
    struct Row { float start; float expected; };
    // In the first row 6.25 + 0.08 = 6.33 exceeds 2 pi (about 6.283), so about 0.047 remains. The
    // remainder is kept instead of restarting at 0, which keeps the motion even across the wrap.
    // The sums are written out in float because the comparison below is exact.
    const std::array<Row, 3> rows { {
        { 6.25f, 6.25f + 0.08f - juce::MathConstants<float>::twoPi },
        { 6.2f, 6.2f + 0.08f },   // 6.28 is not above 2 pi
        { 0.0f, 0.08f },
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.start);
        EditorTestAccess::animationPhase (*harness.editor) = row.start;
        harness.tick();
        EXPECT_EQ (EditorTestAccess::animationPhase (*harness.editor), row.expected);
    }
}

TEST (EditorPoll, PitchReadoutNamesTheNearestNote)
{
    struct Row { float hz; float confidence; const char* text; };
    // Notes follow equal temperament with A4 = 440 Hz as note 69: 20.5 Hz gives 69 + 12 log2(20.5
    // / 440), about 15.9, which rounds to 16, or E0. Black keys are written as sharps, and the
    // frequency is rounded to one decimal. Rows without a usable pitch also follow rows with one,
    // so the readout must return to its placeholder.
    const std::array<Row, 9> rows { {
        { 20.0f, 1.0f, "F0: -- Hz  |  --" },        // at most 20 Hz: nothing shown
        { 20.5f, 0.35f, "F0: 20.5 Hz  |  E0" },     // confidence 0.35 is enough
        { 20.5f, 0.34f, "F0: -- Hz  |  --" },
        { 27.5f, 1.0f, "F0: 27.5 Hz  |  A0" },
        { 440.0f, 1.0f, "F0: 440.0 Hz  |  A4" },
        { 261.63f, 0.9f, "F0: 261.6 Hz  |  C4" },
        { 466.16f, 0.9f, "F0: 466.2 Hz  |  A#4" },
        { 0.0f, 1.0f, "F0: -- Hz  |  --" },
        { 0.0f, 0.0f, "F0: -- Hz  |  --" },
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.hz) + " Hz at " + juce::String (row.confidence));
        harness.processor.detectedPitchHz = row.hz;
        harness.processor.pitchConfidence = row.confidence;
        harness.tick();
        EXPECT_EQ (pitchLabel (harness).getText(), row.text);
    }
}

TEST (EditorPanels, BrandButtonOpensTheAboutPageAndItsCloseHidesIt)
{
    EditorHarness harness;
    auto& page = harness.get<AboutPage> ("AboutPage");

    harness.click (harness.get<juce::Button> ("AboutButton"), { 20.0f, 14.0f });

    EXPECT_TRUE (page.isVisible());
    // Stops the test here if no callback is set, since the next line calls it directly instead of
    // clicking a control on the page.
    ASSERT_TRUE (page.onClose != nullptr);
    page.onClose();
    EXPECT_FALSE (page.isVisible());
}

TEST (EditorPanels, FinishOpensACallOutWithANewPanel)
{
    EditorHarness harness;
    auto& finish = harness.get<juce::Button> ("FinishButton");

    harness.click (finish, { 26.0f, 9.0f });

    auto boxes = harness.childrenOfType<juce::CallOutBox>();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_NE (dynamic_cast<FinishPanel*> (boxes[0]->getChildComponent (0)), nullptr);

    boxes[0]->dismiss();
    // Dismissing a call-out only posts a message; the box goes away once the message loop has run,
    // so the check below needs this first.
    pumpMessages();
    EXPECT_TRUE (harness.childrenOfType<juce::CallOutBox>().empty());
}

} // namespace
} // namespace tavrin::test
