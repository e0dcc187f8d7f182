// The editor's background drawings, the voice line across the header and the two level meters, and
// the areas they take.

#include "editor/Palette.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrin
{

namespace
{
// Level meter: two bars 2.4 wide with a 2.4 gap, 34 high, ending 12 px above the reference y.
constexpr float meterBarWidth = 2.4f;
constexpr float meterBarHeight = 34.0f;
constexpr float meterBarCorner = 1.2f;
constexpr float meterBarGap = 2.4f;
constexpr float meterBottomOffset = 12.0f;
/** The fill shows from half a pixel on. */
constexpr float meterFillThreshold = 0.5f;
/** The label's box, centred under the bars and ending at the reference y. */
constexpr int meterLabelWidth = 32;
constexpr int meterLabelHeight = 10;
/** The meters' reference points: 18 px in from the sides, 14 px up from the bottom. */
constexpr float meterInset = 18.0f;
constexpr float meterBottomInset = 14.0f;

// Voice line.
constexpr int voicePointCount = 80;
constexpr float activeThreshold = 0.005f;
constexpr float baselineFraction = 0.52f;
constexpr float spectrumHeightFraction = 0.44f;
constexpr float echoFlattening = 0.55f;
constexpr float lineFadeStart = 0.12f;
constexpr float lineFadeEnd = 0.88f;
/** Amplitudes of the waves: idle, and per unit of activity and of band value while active; the
    echo's own wobble per unit of activity. */
constexpr float idleAmplitude = 2.2f;
constexpr float activityAmplitude = 1.5f;
constexpr float spectrumAmplitude = 3.5f;
constexpr float echoWobble = 3.0f;
/** How far the strokes (1.6 px at most, round ends) and their antialiasing reach past a point. */
constexpr float strokeReach = 2.0f;
/** The voice line's area: from (48, 42), 136 px narrower than the window, 50 px high. */
constexpr float lineLeft = 48.0f;
constexpr float lineTop = 42.0f;
constexpr float lineWidthInset = 136.0f;
constexpr float lineHeight = 50.0f;
} // namespace

juce::Rectangle<float> TavrinPlessaAudioProcessorEditor::voiceLineArea() const
{
    return { lineLeft, lineTop, (float) getWidth() - lineWidthInset, lineHeight };
}

juce::Point<float> TavrinPlessaAudioProcessorEditor::inputMeterPoint() const
{
    return { meterInset, (float) getHeight() - meterBottomInset };
}

juce::Point<float> TavrinPlessaAudioProcessorEditor::outputMeterPoint() const
{
    return { (float) getWidth() - meterInset, (float) getHeight() - meterBottomInset };
}

float TavrinPlessaAudioProcessorEditor::levelMeterFill (float level)
{
    const auto fill = std::min (std::max (level, 0.0f), 1.0f) * meterBarHeight;
    return fill > meterFillThreshold ? fill : 0.0f;
}

juce::Rectangle<int> TavrinPlessaAudioProcessorEditor::levelMeterArea (juce::Point<float> point)
{
    // From the bars' top to the label's bottom, as wide as the label (and clear of the controls).
    const auto top = point.y - (meterBarHeight + meterBottomOffset);
    return juce::Rectangle<float> (point.x - (float) meterLabelWidth * 0.5f, top, (float) meterLabelWidth, point.y - top)
        .getSmallestIntegerContainer();
}

juce::Rectangle<int> TavrinPlessaAudioProcessorEditor::voiceLineExtent() const
{
    // The bounds of drawVoiceLine's points: each lies between the baseline and the baseline less its
    // offset (the taper runs from 0 to 1), the echo within 0.55 of that plus its wobble, and the
    // curves inside their control points.
    const auto area = voiceLineArea();
    const auto baseline = area.getHeight() * baselineFraction + area.getY();
    const auto spectrumHeight = area.getHeight() * spectrumHeightFraction;
    const auto active = displayInputLevel > activeThreshold || displayActivity > activeThreshold;

    auto up = idleAmplitude;
    auto down = idleAmplitude;
    auto wobble = 0.0f;
    auto finite = true;

    if (active)
    {
        // Starting from 0 only widens the bounds.
        auto lowest = 0.0f;
        auto highest = 0.0f;
        for (const auto band : smoothedSpectrum)
        {
            finite = finite && std::isfinite (band);
            lowest = std::min (lowest, band);
            highest = std::max (highest, band);
        }

        const auto amplitude = std::abs (displayActivity) * activityAmplitude
                               + std::max (-lowest, highest) * spectrumAmplitude;
        up = amplitude + spectrumHeight * highest;
        down = amplitude - spectrumHeight * lowest;
        wobble = std::abs (displayActivity) * echoWobble;
    }

    const auto top = baseline - std::max (up, up * echoFlattening + wobble) - strokeReach;
    const auto bottom = baseline + std::max (down, down * echoFlattening + wobble) + strokeReach;

    // Values that are not numbers give no bounds: then the whole window.
    if (! finite || ! std::isfinite (top) || ! std::isfinite (bottom))
        return getLocalBounds();

    return juce::Rectangle<float>::leftTopRightBottom (area.getX() - strokeReach, top, area.getRight() + strokeReach, bottom)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

void TavrinPlessaAudioProcessorEditor::drawLevelMeter (juce::Graphics& g, float x, float y, float level,
                                                       const juce::String& label)
{
    const auto top = y - (meterBarHeight + meterBottomOffset);
    const auto leftX = x - meterBarGap * 0.5f - meterBarWidth;
    const auto rightX = x + meterBarGap * 0.5f;

    g.setColour (palette::meterTrack.withAlpha (0.65f));
    g.fillRoundedRectangle (leftX, top, meterBarWidth, meterBarHeight, meterBarCorner);
    g.fillRoundedRectangle (rightX, top, meterBarWidth, meterBarHeight, meterBarCorner);

    const auto fill = levelMeterFill (level);

    if (fill > 0.0f)
    {
        const auto fillTop = (meterBarHeight - fill) + top;
        g.setColour (palette::foreground.withAlpha (0.95f));
        g.fillRoundedRectangle (leftX, fillTop, meterBarWidth, fill, meterBarCorner);
        g.fillRoundedRectangle (rightX, fillTop, meterBarWidth, fill, meterBarCorner);
    }

    g.setFont (juce::Font (8.0f, juce::Font::bold));
    g.setColour (palette::foreground.withAlpha (0.85f));
    const auto labelX = x - (float) meterLabelWidth * 0.5f;
    const auto labelY = y - (float) meterLabelHeight;
    g.drawText (label, juce::Rectangle<int> ((int) labelX, (int) labelY, meterLabelWidth, meterLabelHeight),
                juce::Justification::centred, true);
}

void TavrinPlessaAudioProcessorEditor::drawVoiceLine (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();

    // The output level plays no part in whether the line moves.
    const auto active = displayInputLevel > activeThreshold || displayActivity > activeThreshold;
    const auto baseline = h * baselineFraction + y;
    const auto step = w / (float) (voicePointCount - 1);
    const auto spectrumHeight = h * spectrumHeightFraction;
    const auto phase = animationPhase;
    const auto activity = displayActivity;
    constexpr auto lastIndex = (float) (voicePointCount - 1);
    constexpr auto lastBand = numSpectrumBands - 1;

    std::vector<juce::Point<float>> points;
    points.reserve ((size_t) voicePointCount);

    for (int j = 0; j < voicePointCount; ++j)
    {
        const auto t = (float) j / lastIndex;
        const auto taper = std::sin (t * juce::MathConstants<float>::pi);
        const auto band = std::clamp ((int) (t * (float) lastBand), 0, lastBand);
        const auto s = smoothedSpectrum[(size_t) band];
        const auto offset = active
            ? std::sin (t * 8.0f * juce::MathConstants<float>::pi + phase) * (activity * activityAmplitude + s * spectrumAmplitude) + spectrumHeight * s
            : std::sin (t * 4.0f * juce::MathConstants<float>::pi + phase) * idleAmplitude;
        points.push_back ({ (float) j * step + x, baseline - offset * taper });
    }

    // Main line: a curve through the midpoints, with the sampled points as control points.
    juce::Path mainPath;
    mainPath.startNewSubPath (points[0]);

    for (size_t i = 1; i < points.size(); ++i)
    {
        const auto& previous = points[i - 1];
        const auto midpoint = (previous + points[i]) * 0.5f;
        mainPath.quadraticTo (previous, midpoint);
    }

    mainPath.lineTo (points.back());

    // Echo: flattened towards the baseline, with a wobble of its own while active.
    juce::Path echoPath;

    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto u = (float) i / lastIndex;
        const auto taper2 = std::sin (u * juce::MathConstants<float>::pi);
        const auto e = active ? std::sin (phase * 1.35f + u * 6.0f * juce::MathConstants<float>::pi) * (activity * echoWobble) * taper2 : 0.0f;
        const juce::Point<float> point (points[i].x, baseline + (points[i].y - baseline) * echoFlattening + e);

        if (i == 0)
            echoPath.startNewSubPath (point);
        else
            echoPath.lineTo (point);
    }

    const auto fadedGradient = [&] (float alpha)
    {
        juce::ColourGradient gradient (palette::voiceLineColour.withAlpha (0.0f), x, baseline,
                                       palette::voiceLineColour.withAlpha (0.0f), x + w, baseline, false);
        gradient.addColour (lineFadeStart, palette::voiceLineColour.withAlpha (alpha));
        gradient.addColour (lineFadeEnd, palette::voiceLineColour.withAlpha (alpha));
        return gradient;
    };

    const auto stroke = [] (float width)
    {
        return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    };

    g.setGradientFill (fadedGradient (active ? 0.38f : 0.2f));
    g.strokePath (echoPath, stroke (1.0f), juce::AffineTransform());

    g.setGradientFill (fadedGradient (active ? 0.88f : 0.52f));
    g.strokePath (mainPath, stroke (1.6f), juce::AffineTransform());
}

} // namespace tavrin
