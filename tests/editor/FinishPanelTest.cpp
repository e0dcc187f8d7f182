/*
 * Clicks the FINISH button in an editor window and checks the call-out that opens: where its three
 * knobs lie, which parameter each one writes, and how the box closes. Each test gets its panel
 * from openPanel; the box owns that panel, so the pointer is good only while the box exists.
 * Closing needs a fixed order: wait out the box's opening period, send the key or click, then run
 * the message loop until the box is deleted. Parameter values live in the processor, so they
 * outlast the panel.
 */
#include "tests/editor/EditorTestSupport.h"

namespace juce
{
// JUCE's own message-loop step (defined by juce_events for each platform).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavrin::test
{
namespace
{

using FinishPanel = TavrinPlessaAudioProcessorEditor::FinishPanel;

/** The editor with helpers for the FINISH call-out. */
class FinishPanelInEditor : public ::testing::Test
{
protected:
    EditorHarness harness;

    juce::Component& finishButton() { return harness.get<juce::Component> ("FinishButton"); }

    /** Lets the message loop run the call-out's asynchronous work (dismissal, deletion). */
    static void settle (juce::uint32 milliseconds = 50)
    {
        const auto end = juce::Time::getMillisecondCounter() + milliseconds;
        // Messages are delivered back to back; the 1 ms sleep comes only when the queue is empty,
        // so waiting does not spin the processor.
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    // The box is looked for among the editor's direct children, not among the desktop's windows.
    std::vector<juce::CallOutBox*> boxes() { return harness.childrenOfType<juce::CallOutBox>(); }

    // Null when the click leaves no panel behind, so callers assert on the result before using it.
    FinishPanel* openPanel()
    {
        harness.click (finishButton(), finishButton().getLocalBounds().getCentre().toFloat());
        return dynamic_cast<FinishPanel*> (harness.find ("FinishPanel"));
    }

    /** JUCE's call-out box ignores dismissal during its first 200 ms (touch screens still send events then). */
    static void waitPastOpening() { settle (250); }

    // The key goes to whatever holds the focus, which this leaves unchanged, unlike the harness's
    // pressKey.
    void closeWithEscape()
    {
        waitPastOpening();
        harness.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        settle();
    }

    // Looks at direct children only and returns null if none has the name.
    static juce::Component* child (juce::Component& parent, const juce::String& name)
    {
        for (auto* c : parent.getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }

    static juce::Image snapshotOf (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    // Exact comparison, with no tolerance. Sizes are compared first, so the loops read only pixels
    // both images have.
    static bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
};

TEST_F (FinishPanelInEditor, FinishOpensACallOutWithTheThreeKnobsInTheirCells)
{
    ASSERT_TRUE (boxes().empty());
    auto* panel = openPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (boxes().size(), 1u);
    EXPECT_TRUE (boxes()[0]->isParentOf (panel));
    EXPECT_EQ (panel->getWidth(), 272);
    EXPECT_EQ (panel->getHeight(), 144);
    EXPECT_FALSE (panel->isOpaque());
    const auto alone = snapshotOf (*panel);
    EXPECT_EQ (alone.getPixelAt (3, 3).getAlpha(), 0) << "no background of its own: the box's shows through";
    EXPECT_EQ (alone.getPixelAt (136, 27).getAlpha(), 0);
    // The cell's corner (12, 30) plus half its 76 x 94 size gives (50, 77), the knob's centre.
    EXPECT_GT (alone.getPixelAt (12 + 38, 30 + 47).getAlpha(), 0) << "the DETAIL knob's face";

    // Cells are 76 wide with 10 px between them: 12 + 76 + 10 = 98, 98 + 76 + 10 = 184, and 184 +
    // 76 = 260 leaves 12 px on the right of 272.
    const std::pair<const char*, juce::Rectangle<int>> cells[] {
        { "Control_DETAIL", { 12, 30, 76, 94 } },
        { "Control_HUMANIZE", { 98, 30, 76, 94 } },
        { "Control_SMOOTH", { 184, 30, 76, 94 } },
    };
    ASSERT_EQ (panel->getNumChildComponents(), 3);
    for (const auto& [name, bounds] : cells)
    {
        SCOPED_TRACE (name);
        auto* knob = child (*panel, name);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getBounds(), bounds);
        EXPECT_TRUE (knob->isVisible());
    }
}

TEST_F (FinishPanelInEditor, EachKnobEditsItsOwnParameterAsOneGesture)
{
    const std::pair<const char*, const char*> bindings[] {
        { "Control_DETAIL", "DETAIL" }, { "Control_HUMANIZE", "HUMANIZE" }, { "Control_SMOOTH", "SMOOTH" }
    };
    auto* panel = openPanel();
    ASSERT_NE (panel, nullptr);

    for (const auto& [name, paramId] : bindings)
    {
        SCOPED_TRACE (name);
        auto& own = harness.parameter (paramId);
        // Set before the recorders attach, so this write is not counted; it also fixes the start
        // for the expected 0.3 + 0.06.
        own.setValueNotifyingHost (0.3f);
        ParameterRecorder detail (harness.parameter ("DETAIL"));
        ParameterRecorder humanize (harness.parameter ("HUMANIZE"));
        ParameterRecorder smooth (harness.parameter ("SMOOTH"));
        ParameterRecorder recorder (own);

        auto* knob = child (*panel, name);
        ASSERT_NE (knob, nullptr);
        harness.wheel (*knob, knob->getLocalBounds().getCentre().toFloat(), 0.5f);

        EXPECT_EQ (recorder.gestureBegins, 1);
        EXPECT_EQ (recorder.gestureEnds, 1);
        EXPECT_NEAR (own.getValue(), 0.36f, 1.0e-3f);
        // The knob's own parameter has two recorders, one of the three named ones and `recorder`.
        // Subtracting the second count leaves the writes to the other two: one write to DETAIL
        // alone gives 1 + 0 + 0 - 1 = 0.
        const int othersWritten = static_cast<int> (detail.values.size() + humanize.values.size() + smooth.values.size())
                                  - static_cast<int> (recorder.values.size());
        EXPECT_EQ (othersWritten, 0) << "only the knob's own parameter moves";
    }
}

TEST_F (FinishPanelInEditor, ValueSurvivesTheBoxAndANewPanelShowsIt)
{
    auto& detail = harness.parameter ("DETAIL");
    // A SafePointer turns null when its component is deleted, so it can still be tested after the
    // box closes.
    juce::Component::SafePointer<juce::Component> first = openPanel();
    ASSERT_NE (first.getComponent(), nullptr);
    auto* firstKnob = child (*first, "Control_DETAIL");
    ASSERT_NE (firstKnob, nullptr);
    const auto beforeEdit = snapshotOf (*firstKnob);

    // A drag of 125 px up on a knob spans its whole range.
    detail.setValueNotifyingHost (0.2f);
    // 50 px of 125 is 0.4 of the range, so 0.2 becomes 0.6.
    harness.drag (*firstKnob, { 38.0f, 60.0f }, -50.0f);
    const float edited = detail.getValue();
    EXPECT_NEAR (edited, 0.6f, 1.0e-3f);
    const auto afterEdit = snapshotOf (*firstKnob);
    EXPECT_FALSE (sameImage (beforeEdit, afterEdit));

    closeWithEscape();
    EXPECT_EQ (first.getComponent(), nullptr) << "the box deletes its panel when it closes";
    EXPECT_TRUE (boxes().empty());
    EXPECT_FLOAT_EQ (detail.getValue(), edited);

    auto* second = openPanel();
    ASSERT_NE (second, nullptr);
    auto* secondKnob = child (*second, "Control_DETAIL");
    ASSERT_NE (secondKnob, nullptr);
    EXPECT_TRUE (sameImage (snapshotOf (*secondKnob), afterEdit)) << "the new panel shows the edited value";
}

TEST_F (FinishPanelInEditor, EscapeClosesWhileAKnobHasTheFocusAndClicksOnFinishAlternate)
{
    auto* panel = openPanel();
    ASSERT_NE (panel, nullptr);
    auto* knob = child (*panel, "Control_SMOOTH");
    // The click gives the knob the focus, so Escape reaches the knob first and must pass on up to
    // the box.
    harness.click (*knob, { 38.0f, 50.0f });
    ASSERT_TRUE (knob->hasKeyboardFocus (false));
    closeWithEscape();
    EXPECT_TRUE (boxes().empty());

    // Open, a click on FINISH only closes, the next one opens a new box.
    ASSERT_NE (openPanel(), nullptr);
    // Without this wait the box would ignore the click and still be open at the check below.
    waitPastOpening();
    harness.click (finishButton(), finishButton().getLocalBounds().getCentre().toFloat());
    // Runs the deletion, so that the next click meets a FINISH button with no box open.
    settle();
    EXPECT_TRUE (boxes().empty());
    EXPECT_NE (openPanel(), nullptr);
    EXPECT_EQ (boxes().size(), 1u);
}

} // namespace
} // namespace tavrin::test
