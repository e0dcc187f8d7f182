#pragma once

#include "editor/AboutPage.h"
#include "editor/BrandButton.h"
#include "editor/FinishPanel.h"
#include "editor/FocusMark.h"
#include "editor/ClickFocus.h"
#include "editor/LoFiControl.h"
#include "editor/ModeButton.h"
#include "editor/TavrinPlessaLookAndFeel.h"
#include "editor/TuningPanel.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace tavrin
{

/** The fixed 560 x 335 editor window: header with brand, read-outs, mode buttons, POWER and FINISH;
    the voice line and level meters on the background; the seven main controls in one row. Polls the
    processor 30 times a second, registers no parameter listeners, and repaints only what a poll
    changed. */
class TavrinPlessaAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using LoFiControl = tavrin::LoFiControl;
    using BrandButton = tavrin::BrandButton;
    using AboutPage = tavrin::AboutPage;
    using FinishPanel = tavrin::FinishPanel;
    using TuningPanel = tavrin::TuningPanel;

    /** Number of controls in the main row. */
    static constexpr int numControls = 7;
    /** Number of mode buttons, one per program. */
    static constexpr int numModeButtons = 4;

    explicit TavrinPlessaAudioProcessorEditor (TavrinPlessaAudioProcessor& owner);
    ~TavrinPlessaAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Every key going down in the window passes here first (unless a child uses its state change). */
    bool keyStateChanged (bool isKeyDown) override;
    /** Keys no child used; none does anything here. */
    bool keyPressed (const juce::KeyPress& key) override;

private:
    /** The 30 Hz poll: spectrum, read-outs, mode, power and pitch displays, and the repaints. */
    void timerCallback() override;

    /** Steps of the poll that smooth the spectrum and the levels and advance the line's phase. */
    void smoothDisplayValues();
    void addModeButton (juce::TextButton& button, int index, const juce::String& letter);
    void refreshModeDisplay();
    void updatePitchReadout();
    void drawVoiceLine (juce::Graphics& g, const juce::Rectangle<float>& area);
    void drawLevelMeter (juce::Graphics& g, float x, float y, float level, const juce::String& label);

    /** Where the voice line is drawn, and the reference points of the IN and OUT meters. */
    juce::Rectangle<float> voiceLineArea() const;
    juce::Point<float> inputMeterPoint() const;
    juce::Point<float> outputMeterPoint() const;
    /** The pixels the voice line can touch with the current display values, stroke included. */
    juce::Rectangle<int> voiceLineExtent() const;
    /** The height of a meter's fill for a level, 0 when too small to show. */
    static float levelMeterFill (float level);
    /** The pixels of a meter and its label around its reference point. */
    static juce::Rectangle<int> levelMeterArea (juce::Point<float> point);
    /** After a poll: the voice line, the meters whose fill moved, and the controls whose value moved. */
    void repaintChangedDisplays();

    void openTuningPanel (juce::Point<int> pointInTuneControl);
    void closeTuningPanel();
    void openAboutPage();
    void openFinishPanel();
    void clickPower();
    void clickMode (int index);

    TavrinPlessaAudioProcessor& processorRef;
    /** Shows a tooltip after the pointer has rested 650 ms. */
    juce::TooltipWindow tooltipWindow { this, 650 };
    BrandButton aboutButton { "AboutButton" };
    AboutPage aboutPage;
    juce::TextButton finishButton { "FINISH" };
    TuningPanel tuningPanel { processorRef.parameterTree };
    TavrinPlessaLookAndFeel editorLookAndFeel;
    std::unique_ptr<juce::Drawable> logo;
    SpectrumBands spectrumSnapshot {};
    std::array<float, numSpectrumBands> smoothedSpectrum {};
    std::array<std::unique_ptr<LoFiControl>, numControls> controls;
    std::array<ModeButton, numModeButtons> modeButtons;
    juce::ToggleButton powerButton;
    juce::Label titleLabel, modeLabel, pitchLabel;
    float displayInputLevel = 0.0f;
    float displayOutputLevel = 0.0f;
    float displayActivity = 0.0f;
    float displayPitchHz = 0.0f;
    float displayConfidence = 0.0f;
    float animationPhase = 0.0f;

    /** The finish panel of the open call-out, if one is open (the call-out owns it). */
    juce::Component::SafePointer<FinishPanel> finishPanel;
    /** What the last poll asked to be painted: the voice line's extent and the meters' fills. */
    juce::Rectangle<int> voiceLinePaintedExtent;
    float inputMeterPaintedFill = 0.0f;
    float outputMeterPaintedFill = 0.0f;
    /** Keyboard focus: kept on a right-click, and marked when a key brought it. */
    ClickFocus clickFocus { *this };
    FocusMark focusMark { *this };

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinPlessaAudioProcessorEditor)
};

} // namespace tavrin
