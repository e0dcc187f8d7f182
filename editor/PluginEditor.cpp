#include "editor/PluginEditor.h"

#include "dsp/ControlLaws.h"
#include "editor/Logo.h"
#include "editor/Palette.h"
#include "processor/ParameterGesture.h"
#include "processor/ParameterLayout.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
constexpr int editorWidth = 560;
constexpr int editorHeight = 335;
constexpr int pollRateHz = 30;
constexpr int tuneControlIndex = 3;

struct ControlRow
{
    const char* paramId;
    const char* displayName;
    LoFiControl::IconKind iconKind;
    LoFiControl::ControlStyle style;
};

using Icon = LoFiControl::IconKind;

constexpr std::array<ControlRow, TavrinPlessaAudioProcessorEditor::numControls> controlRows { {
    { ParameterId::body, "Body", Icon::body, LoFiControl::knob },
    { ParameterId::plessa, "Plessa", Icon::plessa, LoFiControl::knob },
    { ParameterId::melody, "Melody", Icon::melody, LoFiControl::knob },
    { ParameterId::tune, "Tune", Icon::tune, LoFiControl::fader },
    { ParameterId::harmony, "Harmony", Icon::harmony, LoFiControl::fader },
    { ParameterId::air, "Air", Icon::air, LoFiControl::fader },
    { ParameterId::mix, "Mix", Icon::mix, LoFiControl::fader },
} };

constexpr std::array<const char*, TavrinPlessaAudioProcessorEditor::numModeButtons> modeLetters { "A", "B", "C", "D" };

constexpr const char* titleText = "VOCAL PROCESSOR";
constexpr const char* pitchPlaceholder = "F0: -- Hz  |  --";
constexpr const char* modeTooltipSuffix = " factory preset. Keeps key, scale, Mix and Power.";
constexpr const char* aboutTooltip = "About Tavrin Plessa, control help and Dravolin links";
constexpr const char* finishTooltip = "Detail harmonics, natural vibrato and dynamic harshness control";

// Per-tick smoothing of the display values.
constexpr float spectrumSmoothing = 0.28f;
constexpr float levelSmoothing = 0.25f;
constexpr float phaseStep = 0.08f;

// The pitch read-out shows a note only above this pitch and from this confidence on.
constexpr float lowestShownPitchHz = 20.0f;
constexpr float lowestShownConfidence = 0.35f;

const juce::Colour labelColour = palette::foreground.withAlpha (0.95f);

/** Where the header's logo is drawn. */
const juce::Rectangle<float> logoArea { 20.0f, 14.0f, 24.0f, 24.0f };

/** Draws only when the area meets what is being painted, and with the clip reduced to the area:
    the renderer then sizes its work by the area instead of by the whole region being painted (on
    most ticks the voice line at the top and the meters at the bottom, nearly the whole window).
    The area holds every pixel the drawing touches, so the pixels stay the same. */
template <typename Draw>
void drawWithinArea (juce::Graphics& g, juce::Rectangle<int> area, Draw&& draw)
{
    if (! g.clipRegionIntersects (area))
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area);
    draw();
}
} // namespace

TavrinPlessaAudioProcessorEditor::TavrinPlessaAudioProcessorEditor (TavrinPlessaAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner)
{
    // The first spectrum this editor polls starts from a cleared analysis.
    processorRef.analyzerResetRequested.store (true);

    // Every child without a look of its own draws with this one.
    setLookAndFeel (&editorLookAndFeel);

    // Empty when the embedded text does not parse: the header then shows no logo.
    logo = createLogo();

    // Children go in bottom to top: the controls, the tuning panel, the mode buttons, POWER, the
    // labels, the brand button, the About page and FINISH (the tooltip window keeps itself on top).
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& row = controlRows[i];
        controls[i] = std::make_unique<LoFiControl> (processorRef.parameterTree, row.paramId, row.displayName,
                                                     row.iconKind, row.style);
        addAndMakeVisible (*controls[i]);
    }

    // The TUNE control opens the key and scale card; closing it hands the focus back.
    controls[tuneControlIndex]->onRightClick = [this] (juce::Point<int> point) { openTuningPanel (point); };
    tuningPanel.onClose = [this] { closeTuningPanel(); };
    addChildComponent (tuningPanel);

    for (size_t i = 0; i < modeButtons.size(); ++i)
        addModeButton (modeButtons[i], (int) i, modeLetters[i]);

    // POWER on means processing; without a BYPASS parameter it starts on.
    auto* bypass = processorRef.parameterTree.getParameter (ParameterId::bypass);
    powerButton.setButtonText ("POWER");
    powerButton.setName ("PowerButton");
    powerButton.setToggleState (bypass == nullptr || bypass->getValue() < 0.5f, juce::dontSendNotification);
    powerButton.onClick = [this] { clickPower(); };
    addAndMakeVisible (powerButton);

    titleLabel.setInterceptsMouseClicks (false, false);
    pitchLabel.setInterceptsMouseClicks (false, false);
    modeLabel.setInterceptsMouseClicks (false, false);

    const auto setUpLabel = [this] (juce::Label& label, const juce::String& text, float fontHeight)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (fontHeight, juce::Font::bold));
        label.setColour (juce::Label::textColourId, labelColour);
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
    };

    setUpLabel (titleLabel, titleText, 9.0f);
    setUpLabel (modeLabel, processorRef.getProgramName (processorRef.getCurrentProgram()).toUpperCase(), 8.5f);
    setUpLabel (pitchLabel, pitchPlaceholder, 9.0f);

    aboutButton.setName ("AboutButton");
    aboutButton.setTooltip (aboutTooltip);
    aboutButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    aboutButton.onClick = [this] { openAboutPage(); };
    aboutPage.onClose = [this]
    {
        aboutPage.setVisible (false);
        aboutButton.grabKeyboardFocus();
    };
    addAndMakeVisible (aboutButton);
    addChildComponent (aboutPage);

    finishButton.setName ("FinishButton");
    finishButton.setTooltip (finishTooltip);
    finishButton.onClick = [this] { openFinishPanel(); };
    addAndMakeVisible (finishButton);

    setSize (editorWidth, editorHeight);
    voiceLinePaintedExtent = voiceLineExtent();

    // Every child is in place: from now on a right-click leaves the keyboard focus where it is.
    ClickFocus::keepFocusOnPress (*this);

    // JUCE turns 30 Hz into a period of 33 ms.
    startTimerHz (pollRateHz);
}

TavrinPlessaAudioProcessorEditor::~TavrinPlessaAudioProcessorEditor()
{
    stopTimer();
    // Off before any member goes, the look-and-feel itself included.
    setLookAndFeel (nullptr);
}

void TavrinPlessaAudioProcessorEditor::addModeButton (juce::TextButton& button, int index, const juce::String& letter)
{
    button.setButtonText (letter);
    button.setName ("ModeButton_" + letter);
    button.setTooltip (processorRef.getProgramName (index) + modeTooltipSuffix);
    button.setClickingTogglesState (false);
    button.setColour (juce::TextButton::buttonColourId, palette::transparent);
    button.onClick = [this, index] { clickMode (index); };
    addAndMakeVisible (button);
}

void TavrinPlessaAudioProcessorEditor::openTuningPanel (juce::Point<int> pointInTuneControl)
{
    tuningPanel.anchor = getLocalPoint (controls[tuneControlIndex].get(), pointInTuneControl);
    // The panel's size has not changed, so the framework would not lay it out again.
    static_cast<juce::Component&> (tuningPanel).resized();
    tuningPanel.refreshSelection();
    tuningPanel.setVisible (true);
    tuningPanel.toFront (false);
    tuningPanel.grabKeyboardFocus();
}

void TavrinPlessaAudioProcessorEditor::closeTuningPanel()
{
    tuningPanel.setVisible (false);
    controls[tuneControlIndex]->grabKeyboardFocus();
}

void TavrinPlessaAudioProcessorEditor::openAboutPage()
{
    aboutPage.setVisible (true);
    aboutPage.toFront (false);
    // The page takes the keyboard (its first button), so that no key reaches what it covers.
    aboutPage.grabKeyboardFocus();
}

void TavrinPlessaAudioProcessorEditor::openFinishPanel()
{
    const auto area = finishButton.getBounds();
    auto panel = std::make_unique<FinishPanel> (processorRef.parameterTree);
    finishPanel = panel.get();
    // When the call-out closes, the focus goes back to FINISH (the call-out may outlive the editor).
    panel->onDismissed = [finish = juce::Component::SafePointer<juce::Component> (&finishButton)]
    {
        if (finish != nullptr && finish->isShowing() && ! finish->isCurrentlyBlockedByAnotherModalComponent())
            finish->grabKeyboardFocus();
    };
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (panel), area, this);
    box.setDismissalMouseClicksAreAlwaysConsumed (true);
    ClickFocus::keepFocusOnPress (box);
    // JUCE's search for the box's first focusable child stops at the panel, which keeps Tab among
    // its knobs: the panel hands the focus to its first knob itself.
    if (auto* opened = finishPanel.getComponent())
        opened->grabKeyboardFocus();
}

void TavrinPlessaAudioProcessorEditor::clickPower()
{
    // The toggle button has already flipped its state when it calls back.
    const auto on = powerButton.getToggleState();

    if (auto* bypass = processorRef.parameterTree.getParameter (ParameterId::bypass))
        writeAsCompleteGesture (*bypass, on ? 0.0f : 1.0f);
}

void TavrinPlessaAudioProcessorEditor::clickMode (int index)
{
    processorRef.setCurrentProgram (index);
    refreshModeDisplay();
}

void TavrinPlessaAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    finishButton.setBounds (w - 68, 44, 52, 18);
    aboutButton.setBounds (50, 12, 102, 28);
    aboutPage.setBounds (0, 0, w, h);
    tuningPanel.setBounds (0, 0, w, h);
    titleLabel.setBounds (160, 11, 218, 13);
    pitchLabel.setBounds (160, 25, 218, 13);
    modeLabel.setBounds (w - 176, 7, 102, 11);

    for (int i = 0; i < numModeButtons; ++i)
        modeButtons[(size_t) i].setBounds (w - 176 + 26 * i, 19, 23, 18);

    powerButton.setBounds (w - 68, 19, 52, 18);

    const auto column = (w - 68) / numControls;

    for (int i = 0; i < numControls; ++i)
        if (auto& control = controls[(size_t) i])
            control->setBounds (34 + i * column, 98, column, h - 108);

    repaint();
}

bool TavrinPlessaAudioProcessorEditor::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown)
        focusMark.keyWentDown();

    return false;
}

bool TavrinPlessaAudioProcessorEditor::keyPressed (const juce::KeyPress&)
{
    // Tab among them: JUCE moves the focus once no component has used it.
    focusMark.keyWentDown();
    return false;
}

void TavrinPlessaAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();

    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, b.getX(), b.getY(),
                                             palette::backgroundBottom, b.getX(), b.getY() + b.getHeight(), false));
    // The whole-pixel rectangle is filled rectangle by rectangle of the area being painted, the
    // same pixels as the float one, which the renderer would clip as a shape.
    g.fillRect (getLocalBounds());

    drawWithinArea (g, { 0, 0, getWidth(), 1 }, [&]
    {
        g.setColour (palette::topRule);
        g.drawLine (0.0f, 0.5f, b.getX() + b.getWidth(), 0.5f, 1.0f);
    });

    if (logo != nullptr)
        drawWithinArea (g, logoArea.getSmallestIntegerContainer().expanded (1), [&]
        {
            logo->drawWithin (g, logoArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        });

    drawWithinArea (g, voiceLineExtent(), [&] { drawVoiceLine (g, voiceLineArea()); });

    const auto in = inputMeterPoint();
    const auto out = outputMeterPoint();
    drawWithinArea (g, levelMeterArea (in), [&] { drawLevelMeter (g, in.x, in.y, displayInputLevel, "IN"); });
    drawWithinArea (g, levelMeterArea (out), [&] { drawLevelMeter (g, out.x, out.y, displayOutputLevel, "OUT"); });
}

void TavrinPlessaAudioProcessorEditor::timerCallback()
{
    processorRef.getSpectrum (spectrumSnapshot);
    smoothDisplayValues();
    refreshModeDisplay();

    if (tuningPanel.isVisible())
        tuningPanel.refreshSelection();

    if (auto* bypass = processorRef.parameterTree.getParameter (ParameterId::bypass))
        powerButton.setToggleState (bypass->getValue() < 0.5f, juce::dontSendNotification);

    // The labels, mode buttons, POWER and the card's buttons repaint themselves when they change.
    updatePitchReadout();
    repaintChangedDisplays();
}

void TavrinPlessaAudioProcessorEditor::repaintChangedDisplays()
{
    const auto extent = voiceLineExtent();
    repaint (extent.getUnion (voiceLinePaintedExtent));
    voiceLinePaintedExtent = extent;

    const auto repaintMeterIfMoved = [this] (juce::Point<float> point, float level, float& paintedFill)
    {
        const auto fill = levelMeterFill (level);
        if (fill != paintedFill)
            repaint (levelMeterArea (point));
        paintedFill = fill;
    };

    repaintMeterIfMoved (inputMeterPoint(), displayInputLevel, inputMeterPaintedFill);
    repaintMeterIfMoved (outputMeterPoint(), displayOutputLevel, outputMeterPaintedFill);

    for (auto& control : controls)
        if (control != nullptr)
            control->repaintIfValueChanged();

    if (auto* panel = finishPanel.getComponent())
        panel->repaintChangedControls();
}

void TavrinPlessaAudioProcessorEditor::smoothDisplayValues()
{
    for (size_t i = 0; i < smoothedSpectrum.size(); ++i)
        smoothedSpectrum[i] = spectrumSmoothing * spectrumSnapshot[i] + (1.0f - spectrumSmoothing) * smoothedSpectrum[i];

    const auto smoothLevel = [] (float& display, float target)
    {
        display = (1.0f - levelSmoothing) * display + levelSmoothing * target;
    };

    smoothLevel (displayInputLevel, processorRef.inputLevel.load());
    smoothLevel (displayOutputLevel, processorRef.outputLevel.load());
    smoothLevel (displayActivity, processorRef.dynamicsActivity.load());

    displayPitchHz = processorRef.detectedPitchHz.load();
    displayConfidence = processorRef.pitchConfidence.load();

    animationPhase += phaseStep;
    if (animationPhase > juce::MathConstants<float>::twoPi)
        animationPhase -= juce::MathConstants<float>::twoPi;
}

void TavrinPlessaAudioProcessorEditor::refreshModeDisplay()
{
    auto* mode = processorRef.parameterTree.getParameter (ParameterId::mode);
    int m = 0;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (mode))
        m = choice->getIndex();
    else if (mode != nullptr)
        m = juce::jlimit (0, numModeButtons - 1, (int) std::roundf (mode->getValue() * 3.0f));

    modeLabel.setText (processorRef.getProgramName (m).toUpperCase(), juce::dontSendNotification);

    for (int k = 0; k < numModeButtons; ++k)
        modeButtons[(size_t) k].setToggleState (k == m, juce::dontSendNotification);
}

void TavrinPlessaAudioProcessorEditor::updatePitchReadout()
{
    if (displayPitchHz <= lowestShownPitchHz || displayConfidence < lowestShownConfidence)
    {
        pitchLabel.setText (pitchPlaceholder, juce::dontSendNotification);
        return;
    }

    // Halves round away from zero.
    const auto note = (int) std::roundf (hzToNote (displayPitchHz));
    const auto name = keyNames[(size_t) (((note % 12) + 12) % 12)];
    const auto octave = note / 12 - 1;

    pitchLabel.setText ("F0: " + juce::String (displayPitchHz, 1) + " Hz  |  " + name + juce::String (octave),
                        juce::dontSendNotification);
}

} // namespace tavrin
