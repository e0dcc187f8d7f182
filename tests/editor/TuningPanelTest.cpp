/*
 * Checks the tuning panel in two settings: alone, by setting anchor and bounds and reading the
 * resulting rectangles, and inside an editor, by sending clicks and key presses through a harness.
 * The editor tests open the card from TUNE with Return or a right-click, then look at visibility,
 * keyboard focus, button toggles and recorded parameter changes. The last test compares snapshots
 * taken before and after opening. Each fixture test gets its own harness, so a card left open at
 * the end of one does not reach the next.
 */
#include "tests/editor/EditorTestSupport.h"

#include "editor/Palette.h"

namespace tavrin::test
{
namespace
{

using TuningPanel = TavrinPlessaAudioProcessorEditor::TuningPanel;

struct PlacementCase
{
    const char* name;
    int width, height;
    juce::Point<int> anchor;
    juce::Rectangle<int> expectedCard;
};

TEST (TuningPanel, CardKeepsClearOfTheHeaderAndTheWindowEdges)
{
    TavrinPlessaAudioProcessor processor;
    TuningPanel panel (processor.parameterTree);

    // The card is centred on the anchor in x, then held 8 px from the window's sides: 280 - 308 /
    // 2 = 126, but 399 - 154 = 245 is cut to 560 - 308 - 8 = 244. Its top stays between 64 and 335
    // - 218 - 8 = 109. A 300 px window shrinks the width to 300 - 16 = 284. The height stays 218,
    // so in a 200 px high window the two limits cross and 64 wins.
    const PlacementCase cases[] {
        { "default anchor", 560, 335, { 280, 160 }, { 126, 75, 308, 218 } },
        { "top-left corner", 560, 335, { 0, 0 }, { 8, 64, 308, 218 } },
        { "bottom-right corner", 560, 335, { 560, 335 }, { 244, 109, 308, 218 } },
        { "just right of x = 398", 560, 335, { 399, 160 }, { 244, 75, 308, 218 } },
        { "far right", 560, 335, { 520, 160 }, { 244, 75, 308, 218 } },
        { "window narrower than 324 px", 300, 335, { 150, 160 }, { 8, 75, 284, 218 } },
        { "narrow and short: left margin and top win", 200, 200, { 300, 300 }, { 8, 64, 184, 218 } },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        panel.anchor = row.anchor;
        panel.setBounds (0, 0, row.width, row.height);
        // setBounds calls resized only when the size changes. Several rows share 560 x 335, so
        // without this call they would keep the card of the row before, whatever their anchor.
        panel.resized();
        EXPECT_EQ (panel.card, row.expectedCard);
    }
}

TEST (TuningPanel, ButtonsSitInTheirRowsOnTheCard)
{
    TavrinPlessaAudioProcessor processor;
    TuningPanel panel (processor.parameterTree);
    // The anchor is left at its initial value, which gives the same card as the default anchor row
    // above.
    panel.setBounds (0, 0, 560, 335);

    auto bounds = [&panel] (const juce::String& name) {
        for (auto* child : panel.getChildren())
            if (child->getName() == name)
                return child->getBounds();
        // An unknown name yields an empty rectangle, which equals none of the expected ones, so a
        // renamed button fails its check.
        return juce::Rectangle<int>();
    };

    // Card at (126, 75): DONE top right, C..F then F#..B, three scales then two.
    EXPECT_EQ (bounds ("TuningDoneButton"), juce::Rectangle<int> (374, 85, 46, 20));
    // Notes repeat every 46 px (40 wide, 6 apart), so the sixth starts at 142 + 5 * 46 = 372.
    // Scales repeat every 94 px (88 + 6), and in both groups the second row lies 28 px below the
    // first.
    EXPECT_EQ (bounds ("KeyChoice_0"), juce::Rectangle<int> (142, 126, 40, 23));
    EXPECT_EQ (bounds ("KeyChoice_5"), juce::Rectangle<int> (372, 126, 40, 23));
    EXPECT_EQ (bounds ("KeyChoice_6"), juce::Rectangle<int> (142, 154, 40, 23));
    EXPECT_EQ (bounds ("KeyChoice_11"), juce::Rectangle<int> (372, 154, 40, 23));
    EXPECT_EQ (bounds ("ScaleChoice_2"), juce::Rectangle<int> (330, 214, 88, 23));
    EXPECT_EQ (bounds ("ScaleChoice_3"), juce::Rectangle<int> (142, 242, 88, 23));
    EXPECT_EQ (bounds ("ScaleChoice_4"), juce::Rectangle<int> (236, 242, 88, 23));
}

/** The editor with helpers for the TUNE control and the open card. */
class TuningPanelInEditor : public ::testing::Test
{
protected:
    EditorHarness harness;

    TuningPanel& panel() { return harness.get<TuningPanel> ("TuningPanel"); }
    juce::Component& tune() { return harness.get<juce::Component> ("Control_TUNE"); }
    juce::Button& button (const juce::String& name) { return harness.get<juce::Button> (name); }

    // The peer hands the key to the focused component and then up through its parents. The result
    // tells whether one of them used it, so tests must settle the focus first.
    bool pressKey (int keyCode) { return harness.peer().handleKeyPress (juce::KeyPress (keyCode)); }

    /** Focuses TUNE with a plain click (no value change) and opens the card with Return. */
    void openWithReturn()
    {
        // Focus is taken directly, without a mouse event, and verified before the key is sent,
        // because Return opens the card only if it reaches TUNE.
        tune().grabKeyboardFocus();
        ASSERT_TRUE (tune().hasKeyboardFocus (false));
        pressKey (juce::KeyPress::returnKey);
        ASSERT_TRUE (panel().isVisible());
    }

    void rightClickTune (juce::Point<float> local) { harness.click (tune(), local, EditorHarness::right()); }

    void clickCentre (juce::Component& target) { harness.click (target, target.getLocalBounds().getCentre().toFloat()); }

    // Collects the button texts, not the component names, in index order. Comparing the whole list
    // with a single entry proves both that this button is on and that its siblings are off.
    std::vector<juce::String> toggledButtons (const juce::String& prefix, int count)
    {
        std::vector<juce::String> names;
        for (int i = 0; i < count; ++i)
            if (button (prefix + juce::String (i)).getToggleState())
                names.push_back (button (prefix + juce::String (i)).getButtonText());
        return names;
    }
};

TEST_F (TuningPanelInEditor, DefaultCardBeforeAnyOpening)
{
    EXPECT_FALSE (panel().isVisible());
    // Bounds and card are already laid out while the panel is still hidden.
    EXPECT_EQ (panel().getBounds(), harness.editor->getLocalBounds());
    EXPECT_EQ (panel().card, juce::Rectangle<int> (126, 75, 308, 218));
}

TEST_F (TuningPanelInEditor, ReturnOnTuneOpensTheCardAroundTheControlCentre)
{
    openWithReturn();
    // The centre of TUNE, (35, 113) in its own coordinates, is (279, 211) in the panel. That gives
    // x = 279 - 154 = 125, and the top is held at the lower limit of 109.
    EXPECT_EQ (panel().anchor, juce::Point<int> (279, 211));
    EXPECT_EQ (panel().card, juce::Rectangle<int> (125, 109, 308, 218));
    EXPECT_TRUE (panel().hasKeyboardFocus (false));
    const int panelIndex = harness.editor->getIndexOfChildComponent (&panel());
    for (auto* child : harness.editor->getChildren())
    {
        // A higher child index is drawn later and so lies on top. Children flagged always-on-top
        // stay above the rest by design and are left out of the comparison.
        if (child == &panel() || child->isAlwaysOnTop())
            continue;
        EXPECT_LT (harness.editor->getIndexOfChildComponent (child), panelIndex) << child->getName() << " lies above the open card";
    }
}

TEST_F (TuningPanelInEditor, RightClickPlacesTheCardAtTheClickPoint)
{
    struct Row
    {
        const char* name;
        juce::Point<float> pointInTune;
        juce::Point<int> anchor;
        juce::Rectangle<int> card;
    };
    // The offset from TUNE to the panel is (244, 98), so (35, 2) becomes (279, 100). In the last
    // row 254.9 and 198.7 are cut to 254 and 198, not rounded, and the card starts at 254 - 154 =
    // 100.
    const Row rows[] {
        { "near the top", { 35.0f, 2.0f }, { 279, 100 }, { 125, 64, 308, 218 } },
        { "near the bottom", { 35.0f, 224.0f }, { 279, 322 }, { 125, 109, 308, 218 } },
        { "fraction truncated", { 10.9f, 100.7f }, { 254, 198 }, { 100, 109, 308, 218 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& tuneParameter = harness.parameter ("TUNE");
        const float tuneBefore = tuneParameter.getValue();
        // The recorder has to exist before the click, or a gesture begun by the click would go
        // unnoticed.
        ParameterRecorder recorder (tuneParameter);

        rightClickTune (row.pointInTune);
        ASSERT_TRUE (panel().isVisible());
        EXPECT_EQ (panel().anchor, row.anchor);
        EXPECT_EQ (panel().card, row.card);
        EXPECT_EQ (recorder.gestureBegins, 0) << "a right-click opens no gesture on TUNE";
        EXPECT_FLOAT_EQ (tuneParameter.getValue(), tuneBefore);

        // Closing here lets the next row prove that its own right-click opened the card.
        pressKey (juce::KeyPress::escapeKey);
        ASSERT_FALSE (panel().isVisible());
    }
}

TEST_F (TuningPanelInEditor, NoteClickWritesKeyAsOneGestureAndTogglesThatNoteAlone)
{
    openWithReturn();
    // SCALE is recorded as well, to show that choosing a note leaves it alone.
    ParameterRecorder key (harness.parameter ("KEY"));
    ParameterRecorder scale (harness.parameter ("SCALE"));

    clickCentre (button ("KeyChoice_6"));

    EXPECT_EQ (key.gestureBegins, 1);
    EXPECT_EQ (key.gestureEnds, 1);
    ASSERT_EQ (key.values.size(), 1u);
    // Recorded values are normalised: note 6 on a range of 0 to 11 is 6 / 11. The raw value read
    // below is the plain index 6.
    EXPECT_FLOAT_EQ (key.values[0], 6.0f / 11.0f);
    EXPECT_EQ (key.valuesOutsideGesture, 0);
    EXPECT_EQ (static_cast<int> (harness.processor.parameterTree.getRawParameterValue ("KEY")->load()), 6);
    EXPECT_EQ (toggledButtons ("KeyChoice_", 12), std::vector<juce::String> { "F#" });
    EXPECT_TRUE (scale.values.empty());
    EXPECT_TRUE (panel().isVisible()) << "a note click leaves the card open";
}

TEST_F (TuningPanelInEditor, MinorPentatonicWritesTheTopScaleChoice)
{
    openWithReturn();
    ParameterRecorder scale (harness.parameter ("SCALE"));

    clickCentre (button ("ScaleChoice_4"));

    EXPECT_EQ (button ("ScaleChoice_4").getButtonText(), "Minor Pent.");
    EXPECT_EQ (scale.gestureBegins, 1);
    EXPECT_EQ (scale.gestureEnds, 1);
    ASSERT_EQ (scale.values.size(), 1u);
    // Index 4 is the last of five scales, so its normalised value is 4 / 4 = 1.
    EXPECT_FLOAT_EQ (scale.values[0], 1.0f);
    EXPECT_EQ (toggledButtons ("ScaleChoice_", 5), std::vector<juce::String> { "Minor Pent." });
}

TEST_F (TuningPanelInEditor, HostAutomationOfKeyMovesTheHighlightWithinOneTick)
{
    openWithReturn();
    const auto before = toggledButtons ("KeyChoice_", 12);
    ASSERT_EQ (before.size(), 1u);

    auto& key = harness.parameter ("KEY");
    // The change comes from the parameter side, not from a button. The highlight must stay as it
    // was until the harness runs a tick, after which index 9 shows as A.
    key.setValueNotifyingHost (key.convertTo0to1 (9.0f));
    EXPECT_EQ (toggledButtons ("KeyChoice_", 12), before) << "no listener: the highlight waits for the poll";

    harness.tick();
    EXPECT_EQ (toggledButtons ("KeyChoice_", 12), std::vector<juce::String> { "A" });
}

TEST_F (TuningPanelInEditor, ClickOnTheRightOrBottomEdgeLineClosesOnTheLeftOrTopDoesNot)
{
    struct Row
    {
        const char* name;
        juce::Point<int> offsetFromCardOrigin; // card width 308, height 218
        bool closes;
    };
    // The card covers its left and top edges but not the lines at x + width and y + height. With
    // the card at (125, 109), x = 432 is still inside and x = 433 is outside.
    const Row rows[] {
        { "left edge", { 0, 109 }, false },
        { "top edge", { 154, 0 }, false },
        { "just inside the right edge", { 307, 109 }, false },
        { "right edge line", { 308, 109 }, true },
        { "bottom edge line", { 154, 218 }, true },
        { "far outside", { -100, -40 }, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        rightClickTune ({ 35.0f, 113.0f });
        ASSERT_TRUE (panel().isVisible());
        // The card is read after opening, since opening moves it. The point is in panel
        // coordinates, as the click expects.
        const auto point = panel().card.getPosition() + row.offsetFromCardOrigin;

        harness.click (panel(), point.toFloat());

        EXPECT_EQ (panel().isVisible(), ! row.closes);
        // A row that closes the card must also give the focus back to TUNE. The other rows close
        // it with Escape, so that the next row starts from a hidden panel.
        if (row.closes)
            EXPECT_TRUE (tune().hasKeyboardFocus (false));
        else
            pressKey (juce::KeyPress::escapeKey);
    }
}

TEST_F (TuningPanelInEditor, EscapeClosesAndFocusesTuneAlsoAfterANoteTookTheFocus)
{
    openWithReturn();
    EXPECT_TRUE (pressKey (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel().isVisible());
    EXPECT_TRUE (tune().hasKeyboardFocus (false));

    // This time a note button holds the focus, so Escape reaches the panel only by passing up from
    // its child.
    openWithReturn();
    clickCentre (button ("KeyChoice_2"));
    ASSERT_TRUE (button ("KeyChoice_2").hasKeyboardFocus (false)) << "the note button holds the focus";
    EXPECT_TRUE (pressKey (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel().isVisible());
    EXPECT_TRUE (tune().hasKeyboardFocus (false));
}

TEST_F (TuningPanelInEditor, DoneClosesAndOtherKeysPassOn)
{
    openWithReturn();
    const float tuneBefore = harness.parameter ("TUNE").getValue();
    ASSERT_TRUE (panel().hasKeyboardFocus (false));
    // False means that no component used the key. The unchanged TUNE value shows that the up key
    // did not adjust the control behind the card.
    EXPECT_FALSE (pressKey (juce::KeyPress::returnKey)) << "Return passes through the panel and the editor";
    EXPECT_FALSE (pressKey (juce::KeyPress::upKey));
    EXPECT_TRUE (panel().isVisible());
    EXPECT_FLOAT_EQ (harness.parameter ("TUNE").getValue(), tuneBefore);

    clickCentre (button ("TuningDoneButton"));
    EXPECT_FALSE (panel().isVisible());
    EXPECT_TRUE (tune().hasKeyboardFocus (false));
}

/** Channels of two colours agree within a tolerance. */
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The differences are signed ints, so a channel below the expected one gives a negative number
    // and is caught by abs.
    const int diffs[] { actual.getRed() - expected.getRed(), actual.getGreen() - expected.getGreen(),
                        actual.getBlue() - expected.getBlue() };
    for (int d : diffs)
        if (std::abs (d) > tolerance)
            return ::testing::AssertionFailure() << actual.toDisplayString (true) << " vs expected "
                                                 << expected.toDisplayString (true);
    return ::testing::AssertionSuccess();
}

TEST_F (TuningPanelInEditor, SnapshotShowsTheDimAndTheCardGradient)
{
    // The closed picture must be taken before the card opens: it supplies the undimmed colour for
    // the comparison below.
    const auto closed = harness.snapshot();
    openWithReturn();
    const auto open = harness.snapshot();
    const auto card = panel().card;

    // Outside the card everything is dimmed by black at 16 %: (4, 150) is plain background.
    {
        SCOPED_TRACE ("dim");
        const auto under = closed.getPixelAt (4, 150);
        // Black at 16 % over a pixel equals moving it 16 % towards black; a channel of 200 becomes
        // 168.
        const auto expected = under.interpolatedWith (juce::Colours::black, 0.16f);
        EXPECT_TRUE (coloursNear (open.getPixelAt (4, 150), expected, 1));
    }

    // On the card, clear of texts and buttons: the vertical gradient from the card's top to its bottom.
    const juce::ColourGradient gradient (palette::backgroundTop, 0.0f, 0.0f, palette::backgroundBottom, 0.0f, 218.0f, false);
    for (int dy : { 4, 109, 214 })
    {
        SCOPED_TRACE ("card row " + std::to_string (dy));
        // Column 300 of the 308 px card lies to the right of the buttons, which end at column 294
        // or earlier.
        const int x = card.getX() + 300;
        // Half a pixel is added because a row's colour is taken at its centre: row 109 samples the
        // gradient at 109.5 / 218, just past the middle.
        const auto expected = gradient.getColourAtPosition ((dy + 0.5) / 218.0);
        EXPECT_TRUE (coloursNear (open.getPixelAt (x, card.getY() + dy), expected, 2));
    }
    // Top and bottom must differ by more than 10 in at least one channel. Without this, two nearly
    // equal palette colours would let a flat card pass the gradient checks.
    EXPECT_FALSE (coloursNear (open.getPixelAt (card.getX() + 300, card.getY() + 4),
                               open.getPixelAt (card.getX() + 300, card.getY() + 214), 10))
        << "the card darkens from top to bottom";
}

} // namespace
} // namespace tavrin::test
