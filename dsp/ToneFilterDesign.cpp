/*
 * Turns the tone stage's smoothed controls, dynamic gains and the chain's rates into biquad
 * coefficients. Each filter role's frequency and gain are worked out first, then compared with the
 * values recorded at the previous design, and a role is recomputed only when one of its inputs
 * differs. A design is computed in double precision as a temporary filter, and its five
 * coefficients are copied into both channels' running filters. The record is rewritten at the end,
 * after the comparisons have read it.
 */
#include "dsp/ToneFilterDesign.h"

#include "dsp/ControlLaws.h"
#include "dsp/Sanitize.h"
#include "dsp/VocalChain.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin
{

namespace
{
using ModeValues = std::array<float, numVocalModes>; // "Smooth Lift", "Vocal Glow", "Body Punch", "Air Max"
static_assert (numVocalModes == 4, "the tables below and weighted() list four modes");

// Per-mode values of the weighted quantities (k values are dB per unit of PLESSA).
//                                  Smooth Lift  Vocal Glow  Body Punch  Air Max
constexpr ModeValues highPassHz     { 55.0f,     65.0f,      45.0f,      70.0f };
constexpr ModeValues bodyShareDb    { 0.5f,      0.0f,       1.2f,       -0.4f };
// Stored as positive depths; designToneFilters negates the weighted sum, so a larger number here
// cuts deeper.
constexpr ModeValues lowMidCutDb    { 1.6f,      2.4f,       0.9f,       2.0f };
constexpr ModeValues presenceHz     { 2800.0f,   3100.0f,    2300.0f,    3600.0f };
constexpr ModeValues presenceShareDb{ 2.4f,      4.2f,       1.8f,       3.4f };
constexpr ModeValues airShareDb     { 1.4f,      2.3f,       0.7f,       3.6f };
constexpr ModeValues deEssHz        { 4800.0f,   5200.0f,    4600.0f,    5600.0f };

constexpr double bodyHz = 180.0;
constexpr double lowMidHz = 380.0;
constexpr double airShelfHz = 10000.0;
constexpr double deHarshHz = 3400.0;
constexpr double sheenBandLowHz = 1400.0;
constexpr double sheenBandHighHz = 6000.0;
constexpr double sheenOutLowHz = 2700.0;
constexpr double sheenOutHighMaxHz = 14500.0;
constexpr double sheenOutHighPerRate = 0.42; // of the base rate fs
constexpr double harshBandLowHz = 2200.0;
constexpr double harshBandHighHz = 6000.0;

constexpr double passDivisor = 1.414; // every high- and low-pass: d = 1.414 exactly, not sqrt(2)
// The divisor is twice the filter's Q, since alpha = sine / divisor: 1.3 is a Q of 0.65. A larger
// divisor makes a narrower peak.
constexpr double bodyDivisor = 1.3;
constexpr double lowMidDivisor = 1.7;
constexpr double presenceDivisor = 1.4;
constexpr double deHarshDivisor = 2.2;

constexpr double lowestHz = 10.0;
constexpr double highestPerRate = 0.45; // of fsOS

// The weights are expected to sum to 1, so the result blends between modes during a change.
// Halfway from Smooth Lift to Vocal Glow, highPassHz gives 0.5 * 55 + 0.5 * 65 = 60 Hz.
float weighted (const ModeValues& values, const ModeValues& weights) noexcept
{
    return values[0] * weights[0] + values[1] * weights[1] + values[2] * weights[2] + values[3] * weights[3];
}

/** Angle, cosine and sine of a design frequency after the common limits. */
struct Angle
{
    double cosine;
    double sine;
};

Angle angleOf (double hz, double oversampledRate) noexcept
{
    // The upper limit stays below half the rate, so the sine is positive, alpha is above 0 and the
    // poles stay inside the unit circle. std::clamp needs ordered limits, so the rate must be at
    // least about 22.3 Hz.
    const double limited = std::clamp (hz, lowestHz, highestPerRate * oversampledRate);
    const double w0 = juce::MathConstants<double>::twoPi * limited / oversampledRate;
    return { std::cos (w0), std::sin (w0) };
}

void setNormalised (Biquad& f, double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    // Dividing by a0 scales it to 1, which is why the filter stores five coefficients and not six.
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
}

Biquad highPass (double hz, double rate) noexcept
{
    const auto [c, s] = angleOf (hz, rate);
    const double alpha = s / passDivisor;
    Biquad f;
    setNormalised (f, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    return f;
}

Biquad lowPass (double hz, double rate) noexcept
{
    const auto [c, s] = angleOf (hz, rate);
    const double alpha = s / passDivisor;
    Biquad f;
    setNormalised (f, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    return f;
}

Biquad peak (double hz, double divisor, float gainDb, double rate) noexcept
{
    const auto [c, s] = angleOf (hz, rate);
    const double alpha = s / divisor;
    // Dividing by 40, not 20, gives the square root of the linear gain, because the peak's gain at
    // its centre is a * a: 6 dB gives a = 1.41 and a gain of about 2. At 0 dB a is 1, numerator
    // and denominator match and the filter passes its input unchanged.
    const double a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    Biquad f;
    setNormalised (f, 1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
    return f;
}

Biquad highShelf (double hz, float gainDb, double rate) noexcept
{
    const auto [c, s] = angleOf (hz, rate);
    const double a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    // This is the shelf slope of 1, the steepest that stays monotonic. The gain is 1 at 0 Hz and a
    // * a at half the rate.
    const double beta = std::sqrt (2.0 * a) * s;
    Biquad f;
    setNormalised (f,
                   a * ((a + 1.0) + (a - 1.0) * c + beta),
                   -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                   a * ((a + 1.0) + (a - 1.0) * c - beta),
                   (a + 1.0) - (a - 1.0) * c + beta,
                   2.0 * ((a - 1.0) - (a + 1.0) * c),
                   (a + 1.0) - (a - 1.0) * c - beta);
    return f;
}

/** Copies the coefficients of a design into a running filter, keeping its state. */
void setCoefficients (Biquad& target, const Biquad& design) noexcept
{
    target.b0 = design.b0;
    target.b1 = design.b1;
    target.b2 = design.b2;
    target.a1 = design.a1;
    target.a2 = design.a2;
}

// One design serves both channels, so their coefficients cannot drift apart.
template <typename Filters, typename Member>
void setBoth (std::array<Filters, 2>& pair, Member member, const Biquad& design) noexcept
{
    for (auto& filters : pair)
        setCoefficients (filters.*member, design);
}

void setBoth (std::array<Biquad, 2>& pair, const Biquad& design) noexcept
{
    for (auto& filter : pair)
        setCoefficients (filter, design);
}
} // namespace

void designToneFilters (VocalChain& chain) noexcept
{
    // The controls are read from the stage, so a caller that glides local copies must store them
    // back before calling.
    auto& t = chain.toneStage;
    const double rate = chain.oversampledRate;
    const auto& w = t.modeWeights;
    const float p = t.plessaCurrent;

    // With PLESSA at 0.5 and Body Punch alone, the mode adds 0.5 * 1.2 = 0.6 dB to what BODY
    // gives.
    const float bodyDb = p * weighted (bodyShareDb, w) + bodyGainDb (t.bodyCurrent);
    const float lowMidDb = -p * weighted (lowMidCutDb, w);
    const float presenceDb = p * weighted (presenceShareDb, w);
    const float airDb = p * weighted (airShareDb, w) + airGainDb (t.airCurrent);
    const float deEssFrequency = weighted (deEssHz, w);
    const float highPassFrequency = weighted (highPassHz, w);
    const float presenceFrequency = weighted (presenceHz, w);

    auto& last = t.designedFrom;
    // NaN equals nothing, so the first call finds the rates different and designs every role.
    const bool sameRates = last.oversampledRate == rate && last.sampleRate == chain.sampleRate;
    // The comparison is exact on purpose: a control still gliding is followed however small its
    // step, while a settled one costs nothing.
    const auto changed = [sameRates] (float before, float now) { return ! sameRates || before != now; };

    if (changed (last.highPassHz, highPassFrequency))
        setBoth (t.contour, &ContourFilters::highPass, highPass (static_cast<double> (highPassFrequency), rate));
    if (changed (last.bodyDb, bodyDb))
        setBoth (t.contour, &ContourFilters::bodyPeak, peak (bodyHz, bodyDivisor, bodyDb, rate));
    if (changed (last.lowMidDb, lowMidDb))
        setBoth (t.contour, &ContourFilters::lowMidDip, peak (lowMidHz, lowMidDivisor, lowMidDb, rate));
    if (changed (last.presenceHz, presenceFrequency) || changed (last.presenceDb, presenceDb))
        setBoth (t.contour, &ContourFilters::presencePeak,
                 peak (static_cast<double> (presenceFrequency), presenceDivisor, presenceDb, rate));
    if (changed (last.airDb, airDb))
        setBoth (t.contour, &ContourFilters::airShelf, highShelf (airShelfHz, airDb, rate));

    if (changed (last.deEssHz, deEssFrequency) || changed (last.deEssDb, t.deEssDb))
        setBoth (t.deEssShelf, highShelf (static_cast<double> (deEssFrequency), t.deEssDb, rate));
    // The detector has no gain, so it is kept apart from the shelf, whose gain moves with the
    // de-esser.
    if (changed (last.deEssHz, deEssFrequency))
        setBoth (t.deEssDetector, highPass (static_cast<double> (deEssFrequency), rate));
    if (changed (last.deHarshDb, t.deHarshDb))
        setBoth (t.deHarshPeak, peak (deHarshHz, deHarshDivisor, t.deHarshDb, rate));

    if (! sameRates)
    {
        // At 44100 Hz 0.42 fs is 18522 Hz, so the 14500 Hz cap applies; at 32000 Hz the edge falls
        // to 13440 Hz.
        const double sheenTopHz = std::min (sheenOutHighPerRate * chain.sampleRate, sheenOutHighMaxHz);
        setBoth (t.sheen, &SheenFilters::bandHighPass, highPass (sheenBandLowHz, rate));
        setBoth (t.sheen, &SheenFilters::bandLowPass, lowPass (sheenBandHighHz, rate));
        setBoth (t.sheen, &SheenFilters::outHighPass, highPass (sheenOutLowHz, rate));
        setBoth (t.sheen, &SheenFilters::outLowPass, lowPass (sheenTopHz, rate));

        setBoth (t.harsh, &HarshFilters::bandHighPass, highPass (harshBandLowHz, rate));
        setBoth (t.harsh, &HarshFilters::bandLowPass, lowPass (harshBandHighHz, rate));
    }

    // The values are matched to ToneDesignInputs by position. Adjacent floats swapped here would
    // still compile but compare the wrong inputs, so keep both orders in step and add any new
    // design input to both.
    last = { rate, chain.sampleRate, highPassFrequency, bodyDb, lowMidDb, presenceFrequency, presenceDb,
             airDb, deEssFrequency, t.deEssDb, t.deHarshDb };
}

} // namespace tavrin
