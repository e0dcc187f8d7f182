#pragma once

#include "editor/AboutPage.h"
#include "editor/BrandButton.h"
#include "editor/FinishPanel.h"
#include "editor/LoFiControl.h"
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
    processor 30 times a second and registers no listeners. */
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

private:
    /** The 30 Hz poll: spectrum, read-outs, mode, power and pitch displays, repaint. */
    void timerCallback() override;

    /** Steps of the poll that smooth the spectrum and the levels and advance the line's phase. */
    void smoothDisplayValues();
    void addModeButton (juce::TextButton& button, int index, const juce::String& letter);
    void refreshModeDisplay();
    void updatePitchReadout();
    void drawVoiceLine (juce::Graphics& g, const juce::Rectangle<float>& area);
    void drawLevelMeter (juce::Graphics& g, float x, float y, float level, const juce::String& label);

    void openTuningPanel (juce::Point<int> pointInTuneControl);
    void closeTuningPanel();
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
    std::array<juce::TextButton, numModeButtons> modeButtons;
    juce::ToggleButton powerButton;
    juce::Label titleLabel, modeLabel, pitchLabel;
    float displayInputLevel = 0.0f;
    float displayOutputLevel = 0.0f;
    float displayActivity = 0.0f;
    float displayPitchHz = 0.0f;
    float displayConfidence = 0.0f;
    float animationPhase = 0.0f;

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrinPlessaAudioProcessorEditor)
};

} // namespace tavrin
