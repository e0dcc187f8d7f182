/*
 * Binds three knobs to the vocal finish parameters, places them in fixed cells and draws a heading
 * and captions around them. The constructor ends by setting the size, which places the knobs
 * through resized. While the panel is open, repaintChangedControls passes each poll on to the
 * knobs, and the destructor reports the end through onDismissed.
 */
#include "editor/FinishPanel.h"

#include "editor/Palette.h"
#include "processor/ParameterLayout.h"

namespace tavrin
{
namespace
{

constexpr int panelWidth = 272;
constexpr int panelHeight = 144;
// With the left edges below, the cells span 12 to 88, 98 to 174 and 184 to 260, so the gaps are 10
// px and both side margins 12 px.
constexpr int cellWidth = 76;
constexpr int cellHeight = 94;
constexpr int cellTop = 30;
/** Left edges of the three cells; each caption sits directly under its cell. */
constexpr int cellLefts[] { 12, 98, 184 };
constexpr int captionTop = cellTop + cellHeight;

} // namespace

FinishPanel::FinishPanel (juce::AudioProcessorValueTreeState& parameterTree)
    : detailControl (parameterTree, ParameterId::detail, "Detail", LoFiControl::IconKind::none, LoFiControl::knob),
      humanizeControl (parameterTree, ParameterId::humanize, "Humanize", LoFiControl::IconKind::none, LoFiControl::knob),
      smoothControl (parameterTree, ParameterId::smooth, "Smooth", LoFiControl::IconKind::none, LoFiControl::knob)
{
    setName ("FinishPanel");
    // Tab and Shift+Tab go round the three knobs while the call-out is open.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (detailControl);
    addAndMakeVisible (humanizeControl);
    addAndMakeVisible (smoothControl);
    // Calls resized at once, so the knobs have their bounds before the panel is first painted.
    setSize (panelWidth, panelHeight);
}

FinishPanel::~FinishPanel()
{
    // The knobs still exist here, because members are destroyed after the destructor body. An
    // unset callback is skipped.
    if (onDismissed)
        onDismissed();
}

void FinishPanel::repaintChangedControls()
{
    detailControl.repaintIfValueChanged();
    humanizeControl.repaintIfValueChanged();
    smoothControl.repaintIfValueChanged();
}

void FinishPanel::resized()
{
    detailControl.setBounds (cellLefts[0], cellTop, cellWidth, cellHeight);
    humanizeControl.setBounds (cellLefts[1], cellTop, cellWidth, cellHeight);
    smoothControl.setBounds (cellLefts[2], cellTop, cellWidth, cellHeight);
}

void FinishPanel::paint (juce::Graphics& g)
{
    g.setColour (palette::foreground);

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawText ("VOCAL FINISH", juce::Rectangle<int> (12, 7, getWidth() - 24, 16), juce::Justification::centred, true);

    g.setFont (juce::Font (9.0f, juce::Font::plain));
    const char* const captions[] { "Harmonic sheen", "Keep vibrato", "Tame harshness" };
    for (int i = 0; i < 3; ++i)
        g.drawText (captions[i], juce::Rectangle<int> (cellLefts[i], captionTop, cellWidth, 15),
                    juce::Justification::centred, true);
}

} // namespace tavrin
