#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

namespace tavrin
{

/** One continuous parameter as a half-circle knob or a vertical fader, with its name above, its value
    text and an optional icon below. Edits by drag, double-click reset, wheel and keys, each edit one
    host gesture; reads the parameter whenever it paints. */
class LoFiControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** How the body is drawn. */
    enum ControlStyle : int32_t
    {
        knob = 0,
        fader = 1
    };

    /** Glyph of the icon row; none has no icon row. */
    enum class IconKind : int32_t
    {
        none = 0,
        body = 3,
        plessa = 4,
        melody = 5,
        tune = 6,
        harmony = 7,
        air = 8,
        mix = 9
    };

    LoFiControl (juce::AudioProcessorValueTreeState& parameterTree, const juce::String& paramId,
                 const juce::String& displayName, IconKind iconKind, ControlStyle style);
    /** Ends the change gesture of a drag that is still open. */
    ~LoFiControl() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    /** Ends an open drag's gesture when the control is taken out of its window. */
    void parentHierarchyChanged() override;

    /** Repaints when the parameter's value or raw value differs from what the control last painted;
        the owner calls it on every poll, so automation shows without a listener. */
    void repaintIfValueChanged();

    /** Asked to open the key and scale card (TUNE only), with a point in this control's coordinates. */
    std::function<void (juce::Point<int>)> onRightClick;

private:
    /** Pixels of vertical travel that span the whole range. */
    float dragRange() const noexcept;
    /** The normalised value drawn: the parameter's, or the middle without one. */
    float shownValue() const;
    /** The raw value behind the value text, or 0 without one. */
    float shownRawValue() const;
    /** Writes a value limited to 0..1 inside its own gesture. */
    void writeAsGesture (float value);
    void drawFader (juce::Graphics& g, juce::Rectangle<float> body, float value) const;
    void drawKnob (juce::Graphics& g, juce::Rectangle<float> body, float value) const;
    void drawIcon (juce::Graphics& g, juce::Rectangle<float> row) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    juce::String paramId;
    juce::String displayName;
    IconKind iconKind = IconKind::none;
    ControlStyle style = knob;
    juce::RangedAudioParameter* parameter = nullptr;
    std::atomic<float>* rawValue = nullptr;
    /** The normalised and raw values the last paint drew (not a number before the first). */
    float paintedValue = std::numeric_limits<float>::quiet_NaN();
    float paintedRawValue = std::numeric_limits<float>::quiet_NaN();
    float dragStartValue = 0.0f;
    float dragStartY = 0.0f;
    bool dragging = false;
    bool fineDrag = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoFiControl)
};

/** The tooltip text of a control for a parameter identifier, common suffix included. */
juce::String controlTooltip (const juce::String& paramId);

} // namespace tavrin
