/*
 * Draws one parameter as a fader or a knob and turns mouse, wheel and key input into parameter
 * changes. Input works on the normalised 0 to 1 value and reaches the parameter inside a change
 * gesture: a drag holds one open from press to release, while wheel and key steps write a complete
 * one each. The dragging flag records the open gesture, so it is ended once, whichever way the
 * drag finishes. Painting remembers the values it drew, and repaintIfValueChanged compares against
 * them to pick up changes made elsewhere.
 */
#include "editor/LoFiControl.h"

#include "editor/FocusMark.h"
#include "editor/Palette.h"
#include "processor/ParameterGesture.h"
#include "processor/ParameterLayout.h"
#include "processor/ParameterText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tavrin
{

namespace
{
/** Heights of the rows around the body. */
constexpr float nameRowHeight = 14.0f;
constexpr float iconRowHeight = 22.0f;
constexpr float valueRowHeight = 13.0f;
/** Space the fader's track leaves above and below it inside the body. */
constexpr float faderTrackInset = 19.0f;
/** Vertical travel of a knob over its whole range. */
constexpr float knobDragRange = 125.0f;
// Applied to the pointer's travel: with Shift, a knob needs 1250 px instead of 125 for its whole
// range.
constexpr float fineDragFactor = 0.1f;
// Normalised change for a wheel delta of 1, so a delta of 0.5 moves the value by 0.06.
constexpr float wheelStep = 0.12f;
// One key press moves 1 % of the range, or 0.1 % with Shift.
constexpr float keyStep = 0.01f;
constexpr float fineKeyStep = 0.001f;

float clampUnit (float value) noexcept { return std::min (std::max (value, 0.0f), 1.0f); }

juce::PathStrokeType roundStroke (float width)
{
    return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

/** Fills an ellipse with the control face gradient, then the gloss, then outlines it with the gloss. */
void drawFace (juce::Graphics& g, juce::Rectangle<float> square, float cx, float top, float bottom, float outline)
{
    // Both gradient ends share cx, so the colours change only from top to bottom.
    g.setGradientFill (juce::ColourGradient (palette::controlFaceTop, cx, top, palette::controlFaceBottom, cx, bottom, false));
    g.fillEllipse (square);
    g.setGradientFill (juce::ColourGradient (palette::glossTop, cx, top, palette::glossBottom, cx, bottom, false));
    g.fillEllipse (square);
    g.drawEllipse (square, outline);
}

using TooltipRow = std::pair<const char*, const char*>;

// Rows are matched by parameter id, so their order is free. The array size has to follow the
// number of rows: a size too small does not compile, and one too large leaves rows of null
// pointers.
constexpr std::array<TooltipRow, 9> tooltipRows { {
    { ParameterId::plessa, "Vocal dynamics and presence. Zero is off." },
    { ParameterId::body, "180 Hz body gain, -4 to +4 dB, before the mode's presence contour." },
    { ParameterId::melody, "Pitch correction depth. Zero leaves the lead untuned." },
    { ParameterId::tune, "Retune response time: 120 to 3 ms. Right-click for key and scale." },
    { ParameterId::harmony, "Additional voice gain relative to the lead, before the voiced gate. Off at minimum." },
    { ParameterId::air, "10 kHz shelf gain, -7 to +7 dB, before the mode/plessa contour and de-essing." },
    { ParameterId::mix, "Dry / processed blend. 100% is fully processed." },
    { ParameterId::detail, "Additional harmonic sheen. Zero removes this contribution." },
    { ParameterId::humanize, "Preserve performed vibrato while correcting note centre." },
} };

// Used for any id without a row above, such as the smooth knob of the finish panel. A newly added
// parameter shows this text until it gets its own row.
constexpr const char* otherTooltip = "Reduce harsh upper mids dynamically. Zero is off.";
constexpr const char* tooltipSuffix = " Double-click to reset. Shift-drag for fine control.";
} // namespace

juce::String controlTooltip (const juce::String& paramId)
{
    // Compares the text of the ids, not their addresses.
    for (const auto& [id, text] : tooltipRows)
        if (paramId == id)
            return juce::String (text) + tooltipSuffix;

    return juce::String (otherTooltip) + tooltipSuffix;
}

LoFiControl::LoFiControl (juce::AudioProcessorValueTreeState& tree, const juce::String& id,
                          const juce::String& name, IconKind icon, ControlStyle controlStyle)
    : parameterTree (tree), paramId (id), displayName (name), iconKind (icon), style (controlStyle)
{
    parameter = parameterTree.getParameter (paramId);
    // The value in the parameter's own range, used for the value text; the parameter's getValue
    // gives the normalised one, used for the drawing and for input.
    rawValue = parameterTree.getRawParameterValue (paramId);
    setName ("Control_" + paramId);
    setWantsKeyboardFocus (true);
    // A left press takes the focus in mouseDown; a right press leaves it where it was.
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip (controlTooltip (paramId));
}

LoFiControl::~LoFiControl()
{
    // A control deleted while it is held (its window closed, its call-out dismissed) never sees
    // the mouse-up: the host would keep the parameter touched, so the open gesture ends here.
    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
}

// Pixels of pointer travel for the whole range. For a fader this equals the track length drawFader
// gets from paint, so the thumb keeps pace with the pointer. A fader 200 px high with an icon has
// rows of 22 + 14 + 13 = 49, which leaves 200 - 49 - 38 = 113. The minimum of 1 keeps mouseDrag
// from dividing by zero or a negative number on a very low control.
float LoFiControl::dragRange() const noexcept
{
    if (style == knob)
        return knobDragRange;

    const auto rows = (iconKind != IconKind::none ? iconRowHeight : 0.0f) + nameRowHeight + valueRowHeight;
    return std::max ((float) getHeight() - rows - 2.0f * faderTrackInset, 1.0f);
}

// The parameter must not be null and no drag may be open: callers check both, since this writes a
// whole gesture of its own. Values past either end are clamped, so callers can add a step without
// looking at the limits.
void LoFiControl::writeAsGesture (float value)
{
    writeAsCompleteGesture (*parameter, clampUnit (value));
    repaint();
}

float LoFiControl::shownValue() const
{
    // Without a parameter the fader or knob is drawn at its middle.
    return parameter != nullptr ? parameter->getValue() : 0.5f;
}

float LoFiControl::shownRawValue() const
{
    return rawValue != nullptr ? rawValue->load() : 0.0f;
}

void LoFiControl::repaintIfValueChanged()
{
    // Two values that are not numbers count as equal, so such a value is not repainted on every poll.
    const auto differs = [] (float a, float b) { return ! (a == b) && ! (std::isnan (a) && std::isnan (b)); };

    // Both are compared because paint uses both: the normalised value for the drawing and the raw
    // one for the text.
    if (differs (shownValue(), paintedValue) || differs (shownRawValue(), paintedRawValue))
        repaint();
}

void LoFiControl::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        // Only the tune control reacts to a right press, with the position in its own coordinates.
        // No gesture is opened, so the drag and release that follow are ignored.
        if (paramId == ParameterId::tune && onRightClick)
            onRightClick (event.position.toInt());
        return;
    }

    if (parameter == nullptr)
        return;

    dragging = true;
    // The gesture opens before the first write of the drag, and dragging stays true until it is
    // ended.
    parameter->beginChangeGesture();
    dragStartValue = parameter->getValue();
    dragStartY = event.position.y;
    // Read once at the press: pressing or releasing Shift during the drag does not change its
    // speed.
    fineDrag = event.mods.isShiftDown();
    grabKeyboardFocus();
}

void LoFiControl::mouseDrag (const juce::MouseEvent& event)
{
    if (parameter == nullptr || ! dragging)
        return;

    const auto factor = fineDrag ? fineDragFactor : 1.0f;
    // Measured from the press and not from the last event, so rounding and clamping do not add up.
    // Up is positive because y grows downwards. A knob pressed at 0.5 and pulled up 25 px gives 25
    // / 125 + 0.5 = 0.7; in a fine drag it gives 0.52.
    const auto value = ((dragStartY - event.position.y) / dragRange()) * factor + dragStartValue;
    parameter->setValueNotifyingHost (clampUnit (value));
    repaint();
}

void LoFiControl::mouseUp (const juce::MouseEvent&)
{
    if (parameter == nullptr || ! dragging)
        return;

    parameter->endChangeGesture();
    // Keeps the destructor and parentHierarchyChanged from ending the same gesture again.
    dragging = false;
}

void LoFiControl::parentHierarchyChanged()
{
    // Taken out of its window while held: the finish call-out outlives its deleted editor until
    // the next message, and the processor may be gone by then, so the drag's gesture ends now.
    if (parameter == nullptr || ! dragging || isShowing())
        return;

    parameter->endChangeGesture();
    dragging = false;
}

void LoFiControl::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || parameter == nullptr)
        return;

    // A drag still open keeps its gesture: the reset becomes part of it.
    const auto reset = clampUnit (parameter->getDefaultValue());

    if (dragging)
        parameter->setValueNotifyingHost (reset);
    else
        writeAsCompleteGesture (*parameter, reset);

    // Moves the drag's origin to the reset value. If a drag from 0.8 is still open and the reset
    // gives 0.5, the next mouse move continues from 0.5 instead of jumping back to about 0.8.
    dragStartValue = parameter->getValue();
    dragStartY = event.position.y;
    repaint();
}

void LoFiControl::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Not passed on to the owner either, even when ignored.
    if (dragging || parameter == nullptr)
        return;

    // Uses the vertical delta only; the sum may leave 0 to 1 and is clamped in writeAsGesture.
    writeAsGesture (parameter->getValue() + wheel.deltaY * wheelStep);
}

bool LoFiControl::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    // Stands in for the right click on the tune control, with the centre as the position because
    // there is no pointer. It comes before the null check, so it works without a parameter, and
    // the key counts as used even if no callback is set.
    if (paramId == ParameterId::tune && (code == juce::KeyPress::returnKey || code == juce::KeyPress::spaceKey))
    {
        if (onRightClick)
            onRightClick ({ getWidth() / 2, getHeight() / 2 });
        return true;
    }

    if (parameter == nullptr)
        return false;

    auto value = parameter->getValue();
    const auto step = key.getModifiers().isShiftDown() ? fineKeyStep : keyStep;

    if (code == juce::KeyPress::endKey)
        value = 1.0f;
    else if (code == juce::KeyPress::homeKey)
        value = 0.0f;
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        value -= step;
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        value += step;
    else
        return false;

    // During a drag the key is swallowed without effect: a second gesture must not start inside
    // the open one, and the drag's next move would overwrite the value anyway.
    if (! dragging)
        writeAsGesture (value);

    return true;
}

// Each row takes its height from what is left, so a low control loses the body first and no height
// turns negative. At 200 px with an icon, the name takes 0 to 14, the icon 178 to 200, the value
// text 165 to 178 and the body the remaining 14 to 165.
void LoFiControl::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX();
    const auto y = bounds.getY();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    // Rows: the name from the top; icon, value text and body from the bottom up.
    const auto n = std::min (h, nameRowHeight);
    auto rest = h - n;
    const auto bodyTop = y + n;

    juce::Rectangle<float> iconRow;
    if (iconKind != IconKind::none)
    {
        const auto i = std::min (rest, iconRowHeight);
        iconRow = { x, bodyTop + rest - i, w, i };
        rest -= i;
    }

    const auto t = std::min (rest, valueRowHeight);
    const juce::Rectangle<float> valueRow (x, bodyTop + rest - t, w, t);
    rest -= t;
    const juce::Rectangle<float> body (x, bodyTop, w, rest);

    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.setColour (palette::foreground);
    g.drawText (displayName.toUpperCase(), juce::Rectangle<float> (x, y, w, n), juce::Justification::centred, true);

    if (iconKind != IconKind::none)
        drawIcon (g, iconRow);

    const auto raw = shownRawValue();
    g.setFont (juce::Font (9.0f, juce::Font::plain));
    g.setColour (palette::foregroundSoft);
    g.drawText (formatParameterValue (paramId, raw), valueRow, juce::Justification::centred, true);

    const auto value = shownValue();

    if (style == fader)
        drawFader (g, body, value);
    else
        drawKnob (g, body, value);

    // Stores the values that were drawn rather than reading them again, so a change that arrives
    // during painting still differs at the next poll.
    paintedValue = value;
    paintedRawValue = raw;

    if (showsFocusMark (*this))
        drawFocusMark (g, bounds);
}

void LoFiControl::drawFader (juce::Graphics& g, juce::Rectangle<float> body, float value) const
{
    const auto cx = body.getX() + body.getWidth() * 0.5f;
    const auto top = body.getY() + faderTrackInset;
    const auto bottom = body.getY() + body.getHeight() - faderTrackInset;
    const auto length = bottom - top;

    g.setColour (palette::faderShade);
    g.fillRoundedRectangle (cx - 1.25f, top, 2.5f, length, 1.2f);

    // Value 0 sits at the bottom end. With a track from 33 to 146, a value of 0.25 puts the
    // thumb's centre at 146 - 0.25 * 113 = 117.75.
    const auto ty = bottom - value * length;

    if (value > 0.0f)
    {
        g.setColour (palette::foreground.withAlpha (0.95f));
        g.fillRoundedRectangle (cx - 1.25f, ty, 2.5f, bottom - ty, 1.2f);
    }

    // With a radius of 11 and a shadow 2 px lower, the thumb reaches at most 13 px past the track,
    // within the 19 px inset.
    const juce::Rectangle<float> thumb (cx - 11.0f, ty - 11.0f, 22.0f, 22.0f);
    g.setColour (palette::faderShade);
    g.fillEllipse (thumb.translated (0.0f, 2.0f));
    drawFace (g, thumb, cx, ty - 11.0f, ty + 11.0f, 1.0f);

    // Grip: half-length 0.29 x 22.
    const auto grip = 0.29f * 22.0f;
    g.setColour (palette::foreground);
    g.drawLine (cx, ty - grip, cx, ty + grip, 2.0f);
}

void LoFiControl::drawKnob (juce::Graphics& g, juce::Rectangle<float> body, float value) const
{
    const auto a = std::max (body.getHeight() - 8.0f, 0.0f);
    const auto b = std::max (body.getWidth() - 4.0f, 0.0f);
    // The 7 px leave room for the ring, which lies 4.5 px outside the face and adds 0.9 px for
    // half its stroke. A 76 x 94 knob without an icon has a body of 76 x 67, so a = 59, b = 72 and
    // r = 29.5 - 7 = 22.5.
    const auto r = std::min (a, b) * 0.5f - 7.0f;
    const auto cx = body.getX() + 2.0f + b * 0.5f;
    const auto cy = body.getY() + 4.0f + a * 0.5f;
    const juce::Rectangle<float> face (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (palette::knobShadow);
    g.fillEllipse (face.translated (0.0f, 2.5f));
    drawFace (g, face, cx, cy - r, cy + r, 1.2f);

    // Angles clockwise from 12 o'clock: 0 at 9 o'clock, 0.5 straight up, 1 at 3 o'clock.
    const auto theta = value * juce::MathConstants<float>::pi - juce::MathConstants<float>::halfPi;
    const auto q = r + 4.5f;

    juce::Path track;
    track.addCentredArc (cx, cy, q, q, 0.0f, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
    g.setColour (palette::foreground.withAlpha (0.18f));
    g.strokePath (track, roundStroke (1.8f));

    // Skipped at zero, where the rounded stroke ends could still leave a dot.
    if (value > 0.0f)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, q, q, 0.0f, -juce::MathConstants<float>::halfPi, theta, true);
        g.setColour (palette::foreground);
        g.strokePath (arc, roundStroke (1.8f));
    }

    const auto s = std::sin (theta);
    const auto c = std::cos (theta);
    g.setColour (palette::foreground);
    // The pointer runs from 25 % to 78 % of the radius. Sine gives x and minus cosine gives y, as
    // the angle starts at the top and y grows downwards: at 0.5 the line is vertical above the
    // centre.
    g.drawLine (cx + s * 0.25f * r, cy - c * 0.25f * r, cx + s * 0.78f * r, cy - c * 0.78f * r, 2.4f);
}

// Offsets are pixels from the centre of the row and do not scale with it. Each case collects its
// lines in p, which is stroked once after the switch; filled shapes and rules of another thickness
// are drawn directly.
void LoFiControl::drawIcon (juce::Graphics& g, juce::Rectangle<float> row) const
{
    const auto cx = row.getX() + row.getWidth() * 0.5f;
    const auto cy = row.getY() + row.getHeight() * 0.5f;

    g.setColour (palette::foreground.withAlpha (0.9f));
    juce::Path p;

    switch (iconKind)
    {
        case IconKind::body: // a bump over a floor rule
            p.startNewSubPath (cx - 9.0f, cy + 5.0f);
            p.lineTo (cx - 6.0f, cy + 5.0f);
            p.cubicTo (cx - 3.0f, cy + 5.0f, cx - 5.0f, cy - 6.0f, cx, cy - 6.0f);
            p.cubicTo (cx + 5.0f, cy - 6.0f, cx + 3.0f, cy + 5.0f, cx + 8.0f, cy + 5.0f);
            g.drawLine (cx - 9.0f, cy + 8.0f, cx + 9.0f, cy + 8.0f, 1.0f);
            break;

        case IconKind::plessa: // a four-point sparkle with a dot
            p.startNewSubPath (cx, cy - 9.0f);
            p.quadraticTo (cx + 1.0f, cy - 1.0f, cx + 8.0f, cy);
            p.quadraticTo (cx + 1.0f, cy + 1.0f, cx, cy + 9.0f);
            p.quadraticTo (cx - 1.0f, cy + 1.0f, cx - 8.0f, cy);
            p.quadraticTo (cx - 1.0f, cy - 1.0f, cx, cy - 9.0f);
            p.closeSubPath();
            g.fillEllipse (cx + 6.0f, cy - 8.0f, 2.5f, 2.5f);
            break;

        case IconKind::melody: // two beamed notes
            g.fillEllipse (cx - 8.0f, cy + 3.0f, 5.5f, 3.8f);
            g.fillEllipse (cx + 2.0f, cy, 5.5f, 3.8f);
            p.startNewSubPath (cx - 3.0f, cy + 4.0f);
            p.lineTo (cx - 3.0f, cy - 7.0f);
            p.lineTo (cx + 7.0f, cy - 9.0f);
            p.lineTo (cx + 7.0f, cy + 1.0f);
            p.startNewSubPath (cx - 3.0f, cy - 4.0f);
            p.lineTo (cx + 7.0f, cy - 6.0f);
            break;

        case IconKind::tune: // a tuning fork on a stand
            p.startNewSubPath (cx - 4.0f, cy - 9.0f);
            p.lineTo (cx - 4.0f, cy - 2.0f);
            p.cubicTo (cx - 4.0f, cy + 3.0f, cx + 4.0f, cy + 3.0f, cx + 4.0f, cy - 2.0f);
            p.lineTo (cx + 4.0f, cy - 9.0f);
            p.startNewSubPath (cx, cy + 2.0f);
            p.lineTo (cx, cy + 9.0f);
            p.startNewSubPath (cx - 3.0f, cy + 9.0f);
            p.lineTo (cx + 3.0f, cy + 9.0f);
            break;

        case IconKind::harmony: // three rising notes
            for (int k = 0; k < 3; ++k)
            {
                // Each note lies 6 px right of and 3 px above the one before: the heads are
                // centred at -7, -1 and +5 across and at +5, +2 and -1 down.
                const auto hx = cx - 7.0f + 6.0f * (float) k;
                const auto hy = cy + 5.0f - 3.0f * (float) k;
                g.fillEllipse (hx - 2.0f, hy - 1.5f, 4.0f, 3.0f);
                p.startNewSubPath (hx + 1.7f, hy);
                p.lineTo (hx + 1.7f, hy - 9.0f);
            }
            break;

        case IconKind::air: // three wind strokes
            p.startNewSubPath (cx - 9.0f, cy);
            p.lineTo (cx + 6.0f, cy);
            p.cubicTo (cx + 11.0f, cy, cx + 10.0f, cy - 7.0f, cx + 6.0f, cy - 6.0f);
            p.startNewSubPath (cx - 7.0f, cy - 5.0f);
            p.lineTo (cx, cy - 5.0f);
            p.cubicTo (cx + 4.0f, cy - 5.0f, cx + 3.0f, cy - 10.0f, cx, cy - 9.0f);
            p.startNewSubPath (cx - 6.0f, cy + 5.0f);
            p.lineTo (cx + 3.0f, cy + 5.0f);
            p.cubicTo (cx + 8.0f, cy + 5.0f, cx + 6.0f, cy + 11.0f, cx + 3.0f, cy + 9.0f);
            break;

        case IconKind::mix: // a half-filled circle
        {
            const juce::Rectangle<float> square (cx - 8.0f, cy - 8.0f, 16.0f, 16.0f);
            juce::Path half;
            // Angles run clockwise from the top, so 0 to pi fills the right half.
            half.addPieSegment (square, 0.0f, juce::MathConstants<float>::pi, 0.0f);
            g.setColour (palette::foreground.withAlpha (0.55f));
            g.fillPath (half);
            g.setColour (palette::foreground.withAlpha (0.95f));
            g.drawEllipse (square, 1.45f);
            g.drawLine (cx, cy - 8.0f, cx, cy + 8.0f, 1.25f);
            break;
        }

        case IconKind::none:
            break;
    }

    // For the mix and none kinds the path is still empty, so this draws nothing; the other kinds
    // have left the colour set before the switch in place.
    g.strokePath (p, roundStroke (1.45f));
}

} // namespace tavrin
