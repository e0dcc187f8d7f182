/*
 * Pins down the editor as it stands when opened: its size, the bounds, text and tooltips of its
 * children, the label style and the stacking order. Most tests build a fresh EditorHarness and
 * compare components, looked up by name, with a table of literal values; labels are matched by
 * position instead. No test here clicks or ticks, so the checks concern the state that
 * construction and layout leave behind. The finish tooltips and the logo parser are called
 * directly, without an editor, and one test opens the editor late to observe its effect on the
 * processor.
 */
#include "editor/Logo.h"
#include "tests/editor/EditorTestSupport.h"

#include <array>
#include <cstring>

namespace tavrin::test
{
namespace
{

// Every control's tooltip ends with this text. The leading space separates it from the full stop
// of the control's own sentence.
const juce::String controlTooltipSuffix = " Double-click to reset. Shift-drag for fine control.";

TEST (EditorStructure, CreateEditorGivesTheFixedSizeEditor)
{
    EditorHarness harness;
    ASSERT_NE (harness.editor, nullptr);
    EXPECT_TRUE (harness.processor.hasEditor());
    // Moving the origin to zero ignores where the editor was placed, so only the size of 560 x 335
    // is compared.
    EXPECT_EQ (harness.editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 560, 335));
    EXPECT_FALSE (harness.editor->isResizable());
}

TEST (EditorStructure, ControlsSitInOneRowWithTheirTooltips)
{
    struct Row { const char* id; int x; const char* tooltip; };
    // The columns are 70 px apart and 70 px wide, so neighbours touch without overlapping: MIX
    // starts at 34 + 6 x 70 = 454 and ends at 524. A change to the width therefore has to change
    // every x after the first.
    const std::array<Row, 7> rows { {
        { "BODY", 34, "180 Hz body gain, -4 to +4 dB, before the mode's presence contour." },
        { "PLESSA", 104, "Vocal dynamics and presence. Zero is off." },
        { "MELODY", 174, "Pitch correction depth. Zero leaves the lead untuned." },
        { "TUNE", 244, "Retune response time: 120 to 3 ms. Right-click for key and scale." },
        { "HARMONY", 314, "Additional voice gain relative to the lead, before the voiced gate. Off at minimum." },
        { "AIR", 384, "10 kHz shelf gain, -7 to +7 dB, before the mode/plessa contour and de-essing." },
        { "MIX", 454, "Dry / processed blend. 100% is fully processed." },
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& control = harness.get<LoFiControl> (juce::String ("Control_") + row.id);
        EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (row.x, 98, 70, 227));
        EXPECT_EQ (control.getTooltip(), row.tooltip + controlTooltipSuffix);
        EXPECT_TRUE (control.getWantsKeyboardFocus());
    }
}

TEST (EditorStructure, FinishPanelControlsCarryTheirTooltips)
{
    struct Row { const char* id; const char* tooltip; };
    // These texts come straight from controlTooltip, so no call-out has to be opened. OTHER
    // expects the same text as SMOOTH, which pins the answer for that id too.
    const std::array<Row, 4> rows { {
        { "DETAIL", "Additional harmonic sheen. Zero removes this contribution." },
        { "HUMANIZE", "Preserve performed vibrato while correcting note centre." },
        { "SMOOTH", "Reduce harsh upper mids dynamically. Zero is off." },
        { "OTHER", "Reduce harsh upper mids dynamically. Zero is off." },
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        EXPECT_EQ (controlTooltip (row.id), row.tooltip + controlTooltipSuffix);
    }
}

TEST (EditorStructure, HeaderButtonsHaveTheirNamesBoundsAndTooltips)
{
    struct Row { const char* name; juce::Rectangle<int> bounds; const char* text; const char* tooltip; };
    // The mode buttons are 23 px wide at a 26 px step, which leaves 3 px between them; D ends at
    // 485, 7 px before POWER. FINISH shares POWER's column and size, 25 px lower.
    const std::array<Row, 7> rows { {
        { "ModeButton_A", { 384, 19, 23, 18 }, "A", "Smooth Lift factory preset. Keeps key, scale, Mix and Power." },
        { "ModeButton_B", { 410, 19, 23, 18 }, "B", "Vocal Glow factory preset. Keeps key, scale, Mix and Power." },
        { "ModeButton_C", { 436, 19, 23, 18 }, "C", "Body Punch factory preset. Keeps key, scale, Mix and Power." },
        { "ModeButton_D", { 462, 19, 23, 18 }, "D", "Air Max factory preset. Keeps key, scale, Mix and Power." },
        { "PowerButton", { 492, 19, 52, 18 }, "POWER", "" },
        { "FinishButton", { 492, 44, 52, 18 }, "FINISH", "Detail harmonics, natural vibrato and dynamic harshness control" },
        { "AboutButton", { 50, 12, 102, 28 }, "", "About Tavrin Plessa, control help and Dravolin links" },
    } };

    EditorHarness harness;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& button = harness.get<juce::Button> (row.name);
        EXPECT_EQ (button.getBounds(), row.bounds);
        // A row with an empty text skips the text check, whereas the tooltip is compared for every
        // row.
        if (std::strlen (row.text) > 0)
        {
            EXPECT_EQ (button.getButtonText(), row.text);
        }
        EXPECT_EQ (button.getTooltip(), row.tooltip);
    }

    // The lookup in the loop accepts any juce::Button, so the concrete types are checked
    // separately.
    EXPECT_NE (dynamic_cast<BrandButton*> (harness.find ("AboutButton")), nullptr);
    EXPECT_NE (dynamic_cast<juce::ToggleButton*> (harness.find ("PowerButton")), nullptr);
    // A mode button must not flip itself when clicked: its lit state has to follow the current
    // mode, and with self-toggling a click on the lit button would switch it off.
    EXPECT_FALSE (harness.get<juce::Button> ("ModeButton_A").getClickingTogglesState());
}

TEST (EditorStructure, LabelsShowTitleModeAndPitchPlaceholder)
{
    struct Row { juce::Rectangle<int> bounds; const char* text; float fontHeight; };
    // Rows are in the order in which the labels were added to the editor, because the loop pairs
    // them by index.
    const std::array<Row, 3> rows { {
        { { 160, 11, 218, 13 }, "VOCAL PROCESSOR", 9.0f },
        { { 384, 7, 102, 11 }, "VOCAL GLOW", 8.5f },
        { { 160, 25, 218, 13 }, "F0: -- Hz  |  --", 9.0f },
    } };

    EditorHarness harness;
    const auto labels = harness.childrenOfType<juce::Label>();
    // This must stop the test on a mismatch, since the loop indexes the labels by the number of
    // rows and would run past the end if there were fewer.
    ASSERT_EQ (labels.size(), rows.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (rows[i].text);
        const auto& label = *labels[i];
        EXPECT_EQ (label.getBounds(), rows[i].bounds);
        EXPECT_EQ (label.getText(), rows[i].text);
        EXPECT_EQ (label.getName(), "");
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), rows[i].fontHeight);
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colours::white.withAlpha (0.95f));
        EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));

        // Both flags start as true so that the false expected below can only come from the label.
        // With both off, clicks pass through to whatever lies beneath.
        bool self = true, children = true;
        label.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
    }
}

TEST (EditorStructure, ChildrenLieInTheirStackingOrder)
{
    EditorHarness harness;
    // JUCE lists children from back to front, so a later name is drawn over an earlier one.
    // TuningPanel therefore covers the seven controls but stays behind the header's buttons and
    // labels.
    const juce::StringArray expected { "Control_BODY", "Control_PLESSA", "Control_MELODY", "Control_TUNE",
                                       "Control_HARMONY", "Control_AIR", "Control_MIX", "TuningPanel",
                                       "ModeButton_A", "ModeButton_B", "ModeButton_C", "ModeButton_D", "PowerButton",
                                       "label", "label", "label", "AboutButton", "AboutPage", "FinishButton" };

    juce::StringArray actual;
    juce::TooltipWindow* tooltipWindow = nullptr;

    for (auto* child : harness.editor->getChildren())
    {
        // The tooltip window is kept out of the compared list and checked on its own below, so its
        // index among the children does not matter. Labels are entered under a common word, which
        // means their order relative to each other is not tested here.
        if (auto* tooltips = dynamic_cast<juce::TooltipWindow*> (child))
            tooltipWindow = tooltips;
        else
            actual.add (dynamic_cast<juce::Label*> (child) != nullptr ? "label" : child->getName());
    }

    EXPECT_EQ (actual, expected);
    ASSERT_NE (tooltipWindow, nullptr);
    EXPECT_TRUE (tooltipWindow->isAlwaysOnTop());

    auto& tuningPanel = harness.get<TuningPanel> ("TuningPanel");
    auto& aboutPage = harness.get<AboutPage> ("AboutPage");
    // Both panels are built together with the editor, hidden and already at its full size.
    EXPECT_FALSE (tuningPanel.isVisible());
    EXPECT_FALSE (aboutPage.isVisible());
    EXPECT_EQ (tuningPanel.getBounds(), harness.editor->getLocalBounds());
    EXPECT_EQ (aboutPage.getBounds(), harness.editor->getLocalBounds());
}

TEST (EditorStructure, OpeningEditorAsksForAFreshSpectrum)
{
    EditorHarness harness (false);
    SpectrumBands bands {};
    // Reading the spectrum comes first, and the assertion then requires the reset flag to be down.
    // If it were already up, the final check would pass without the editor having done anything.
    harness.processor.getSpectrum (bands);
    ASSERT_FALSE (harness.processor.analyzerResetRequested.load());

    harness.openEditor();
    EXPECT_TRUE (harness.processor.analyzerResetRequested.load());
}

TEST (EditorLogo, EmbeddedLogoParses)
{
    EXPECT_NE (createLogo(), nullptr);
}

TEST (EditorLogo, TextThatIsNotAnSvgDocumentGivesNoLogo)
{
    // The texts fail at different stages: some are not XML, one has a declaration but no root
    // element, and the last is well-formed with a root other than svg. Each must give a null
    // result.
    const std::array<const char*, 4> texts { "", "not xml at all", "<?xml version=\"1.0\"?>", "<html><body/></html>" };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (parseLogo (text, std::strlen (text)), nullptr);
    }

    // A null pointer with a non-zero length must be turned down before any of the 10 claimed bytes
    // is read.
    EXPECT_EQ (parseLogo (nullptr, 10), nullptr);
}

} // namespace
} // namespace tavrin::test
