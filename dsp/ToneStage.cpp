#include "dsp/ToneStage.h"

#include "dsp/CpuFeatures.h"
#include "dsp/Sanitize.h"
#include "dsp/StereoSimd.h"
#include "dsp/ToneStageTuning.h"
#include "dsp/VectorMath.h"
#include "dsp/VocalChain.h"

#include <algorithm>
#include <cmath>

// The filters' four-lane double vectors pass only between functions that are always inlined
// into processSegment's builds (StereoSimd.h): GCC's ABI note for them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tavrin
{

namespace
{
using namespace toneTuning;

inline void glide (float& x, float target, float coefficient) noexcept { x = x + (target - x) * coefficient; }

/** Rises with one coefficient and falls with the other. */
inline void follow (float& x, float target, float rise, float fall) noexcept
{
    glide (x, target, target > x ? rise : fall);
}

inline float clampf (float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }
} // namespace

float computeMakeupGain (MakeupGain& state, float energy, float compressorDb, float levelDb, float amount) noexcept
{
    if (! std::isfinite (energy) || ! std::isfinite (compressorDb) || ! std::isfinite (levelDb)
        || ! std::isfinite (amount))
    {
        state.inputEnergy = state.compressedEnergy = state.ratioDb = 0.0;
        state.holdCounter = 0;
        return 0.0f;
    }

    const double gr = std::min (static_cast<double> (compressorDb), 0.0);
    const auto level = static_cast<double> (levelDb);

    if (level > static_cast<double> (quietDb))
    {
        state.holdCounter = 0;
        const double e = std::max (static_cast<double> (energy), 0.0);
        const double c = state.energyCoefficient;
        state.inputEnergy = state.inputEnergy + (e - state.inputEnergy) * c;
        state.compressedEnergy = state.compressedEnergy + (e * std::pow (10.0, gr / 10.0) - state.compressedEnergy) * c;
    }
    else if (state.holdCounter < state.holdLength)
    {
        ++state.holdCounter;
        if (state.holdCounter == state.holdLength)
            state.inputEnergy = state.compressedEnergy = 0.0;
    }

    const double r = std::clamp (10.0 * std::log10 ((state.inputEnergy + makeupEnergyFloor)
                                                    / (state.compressedEnergy + makeupEnergyFloor)),
                                 0.0, makeupMaxDb);
    const double c = r > state.ratioDb ? state.attackCoefficient : state.releaseCoefficient;
    state.ratioDb = state.ratioDb + (r - state.ratioDb) * c;

    const double cap = makeupPerAmountDb * static_cast<double> (clamp01 (amount)) - gr;
    const double fade = std::clamp ((level + makeupLevelFadeDb) / makeupFadeRangeDb, 0.0, 1.0);
    return static_cast<float> (std::min (cap, state.ratioDb) * fade);
}

void ToneStage::reset (int mode) noexcept
{
    for (auto& c : contour)
        for (auto* f : { &c.highPass, &c.bodyPeak, &c.lowMidDip, &c.presencePeak, &c.airShelf })
            f->clear();
    for (auto* pair : { &deEssShelf, &deEssDetector, &deHarshPeak })
        for (auto& f : *pair)
            f.clear();
    for (auto& s : sheen)
        for (auto* f : { &s.bandHighPass, &s.bandLowPass, &s.outHighPass, &s.outLowPass })
            f->clear();
    for (auto& h : harsh)
        for (auto* f : { &h.bandHighPass, &h.bandLowPass })
            f->clear();

    makeup.inputEnergy = makeup.compressedEnergy = makeup.ratioDb = 0.0;
    makeup.holdCounter = 0;

    plessaCurrent = plessaTarget;
    bodyCurrent = bodyTarget;
    airCurrent = airTarget;
    detailCurrent = detailTarget;
    smoothCurrent = smoothTarget;

    levelEnergy = sibilanceEnergy = fullEnergy = 0.0f;
    compressorDb = deEssDb = 0.0f;
    expanderGain = 1.0f;
    activity = 0.0f;
    sheenEnergy = harshEnergy = deHarshDb = 0.0f;
    rideEnergy = rideDb = 0.0f;
    rideHoldCounter = 0;
    rideGateOpen = false;
    designCounter = 0;

    modeWeights = { 0.0f, 0.0f, 0.0f, 0.0f };
    modeWeights[static_cast<size_t> (clampVocalMode (mode))] = 1.0f;
}

namespace
{
/** std::isfinite in a form loops vectorise: x - x is 0 for every finite x and NaN otherwise. */
inline bool isFinite (float x) noexcept { return x - x == 0.0f; }

/** sanitizeSample in a form loops vectorise; the same results. */
inline float sanitized (float x) noexcept
{
    const float clamped = x < -sampleLimit ? -sampleLimit : (x > sampleLimit ? sampleLimit : x);
    return isFinite (x) ? clamped : 0.0f;
}

/** Per-sample values of one segment, the samples between two filter designs, handed from pass to
    pass; fixedLength, where not 0, is the length of every such segment. */
template <int fixedLength>
struct Segment
{
    static constexpr int capacity = designInterval;

    int n = 0; ///< samples in this segment, 1..capacity
    int length() const noexcept { return fixedLength > 0 ? fixedLength : n; }

    float plessa[capacity], air[capacity], detail[capacity], smooth[capacity];
    Float2 highPassed[capacity], gained[capacity], band[capacity];
    Float2 sheen[capacity]; ///< the sheen's saturation product; after its output band, the output
    float power[capacity], levelEnergy[capacity], levelDb[capacity], levelFade[capacity];
    float expanderTarget[capacity], compressorTarget[capacity];
    float rideEnergy[capacity], rideLevelDb[capacity], expanderGain[capacity], compressorDb[capacity];
    float compressedShare[capacity], makeupRatio[capacity], rideDb[capacity], makeupDb[capacity], gain[capacity];
    float sibilanceEnergy[capacity], fullEnergy[capacity], harshEnergy[capacity];
    Float2 sheenEnergy[capacity]; ///< the sheen band's follower, once for each channel
    float bandRatios[3 * capacity]; ///< the de-ess band's energy, its share of the full band, the harshness band's share
    float bandLogs[3 * capacity];   ///< their logarithms
    float deEssDb[capacity], activityTarget[capacity], harshTarget[capacity], sheenAmount[capacity];
    double inputEnergy[capacity], compressedEnergy[capacity], ratioDb[capacity];
    bool rideOpen[capacity];
};

/** Linear gains of n <= designInterval gains in dB, the power in vector form: 10^(dB / 20),
    exactly 1 at 0 dB and 0 at or below -100 dB. */
[[gnu::always_inline]] inline void dbToGains (const vectormath::Functions& maths, const float* db, float* gain, int n) noexcept
{
    unsigned nonZero = 0;
    for (int j = 0; j < n; ++j)
        nonZero |= static_cast<unsigned> (db[j] != 0.0f);
    if (nonZero == 0) // gains that do nothing, the usual case for the expander
    {
        std::fill_n (gain, n, 1.0f);
        return;
    }

    float exponent[designInterval];
    for (int j = 0; j < n; ++j)
        exponent[j] = db[j] / 20.0f;
    maths.exp10f (exponent, gain, n);
    for (int j = 0; j < n; ++j)
        gain[j] = db[j] > silentDb ? (db[j] == 0.0f ? 1.0f : gain[j]) : 0.0f;
}

// The passes below each run one part of the per-sample algorithm over a whole segment. They
// alternate between loops that carry state from sample to sample (glides, followers, filters;
// state is copied into locals for the loop and stored back after it) and loops without carried
// state; the logarithms, powers and tanh of the latter run over the segment at once in vector form
// (within a few units in the last place of the scalar functions). Where nothing waits between two
// chains they share a loop, so that they overlap. The passes are inlined into processSegment,
// which is built once per instruction set.
#define TAVRIN_TONE_PASS [[gnu::always_inline]] inline

/** Control and mode-weight glides; the filters are designed after the glides of the segment's first
    sample when a design is due. A settled control is left as it is where its glide would leave it
    so: a non-zero one (its glide adds exactly 0) and a +0 (its glide gives +0 whatever the target's
    sign); a -0 glides, so that it becomes +0 as the glide makes it. Settled weights are left alone likewise. */
template <typename Seg>
TAVRIN_TONE_PASS void glideControls (ToneStage& t, VocalChain& chain, Seg& s) noexcept
{
    const int k = clampVocalMode (chain.mode);
    const float c = t.controlGlide;
    const float plessaTarget = t.plessaTarget, bodyTarget = t.bodyTarget, airTarget = t.airTarget;
    const float detailTarget = t.detailTarget, smoothTarget = t.smoothTarget;
    float plessa = t.plessaCurrent, body = t.bodyCurrent, air = t.airCurrent, detail = t.detailCurrent, smooth = t.smoothCurrent;
    auto weights = t.modeWeights;

    const auto settled = [] (float current, float target) {
        return current == target && (current != 0.0f || ! std::signbit (current));
    };
    const auto glideUnlessSettled = [c, settled] (float& current, float target) {
        if (! settled (current, target))
            glide (current, target, c);
    };
    const auto oneHotAtMode = [k] (const std::array<float, 4>& w) {
        bool oneHot = w[static_cast<size_t> (k)] == 1.0f;
        for (int m = 0; m < 4; ++m)
            oneHot = oneHot && (m == k || w[static_cast<size_t> (m)] == 0.0f);
        return oneHot;
    };

    // Nothing moving (the usual case): every sample reads the same values.
    if (settled (plessa, plessaTarget) && settled (body, bodyTarget) && settled (air, airTarget)
        && settled (detail, detailTarget) && settled (smooth, smoothTarget) && oneHotAtMode (weights))
    {
        if (t.designCounter == 0)
            designToneFilters (chain);
        std::fill_n (s.plessa, s.length(), plessa);
        std::fill_n (s.air, s.length(), air);
        std::fill_n (s.detail, s.length(), detail);
        std::fill_n (s.smooth, s.length(), smooth);
        t.designCounter = (t.designCounter + s.length()) % designInterval;
        return;
    }

    for (int j = 0; j < s.length(); ++j)
    {
        glideUnlessSettled (plessa, plessaTarget);
        glideUnlessSettled (body, bodyTarget);
        glideUnlessSettled (air, airTarget);
        glideUnlessSettled (detail, detailTarget);
        glideUnlessSettled (smooth, smoothTarget);

        if (! oneHotAtMode (weights))
        {
            float others = 0.0f;
            for (int m = 0; m < 4; ++m)
            {
                if (m == k)
                    continue;
                auto& w = weights[static_cast<size_t> (m)];
                w = w - c * w;
                if (w < modeWeightFloor)
                    w = 0.0f;
                others += w;
            }
            weights[static_cast<size_t> (k)] = clampf (1.0f - others, 0.0f, 1.0f);
        }

        if (j == 0 && t.designCounter == 0)
        {
            // The design reads the first sample's glided values from the stage (and changes only coefficients).
            t.plessaCurrent = plessa;
            t.bodyCurrent = body;
            t.airCurrent = air;
            t.modeWeights = weights;
            designToneFilters (chain);
        }

        s.plessa[j] = plessa;
        s.air[j] = air;
        s.detail[j] = detail;
        s.smooth[j] = smooth;
    }
    t.plessaCurrent = plessa;
    t.bodyCurrent = body;
    t.airCurrent = air;
    t.detailCurrent = detail;
    t.smoothCurrent = smooth;
    t.modeWeights = weights;
    t.designCounter = (t.designCounter + s.length()) % designInterval;
}

/** Input high-pass and level follower; the level in dB and what follows from it alone: the level
    fade and the expander's and compressor's targets. */
template <typename Seg>
TAVRIN_TONE_PASS void followLevel (ToneStage& t, Seg& s, const float* left, const float* right,
                                   const vectormath::Functions& maths) noexcept
{
    {
        Float2 input[Seg::capacity];
        auto* pairs = reinterpret_cast<float*> (input); // vector types alias their element type
        for (int j = 0; j < s.length(); ++j)
        {
            pairs[2 * j] = sanitized (left[j]);
            pairs[2 * j + 1] = sanitized (right[j]);
        }

        StereoBiquad highPass (t.contour[0].highPass, t.contour[1].highPass);
        float energy = t.levelEnergy;
        for (int j = 0; j < s.length(); ++j)
        {
            const Float2 y = highPass.process (input[j]);
            s.highPassed[j] = y;
            const float power = meanPower (y);
            s.power[j] = power;
            follow (energy, power, t.detectorAttack, t.detectorRelease);
            s.levelEnergy[j] = energy;
        }
        t.levelEnergy = energy;
    }

    for (int j = 0; j < s.length(); ++j)
        s.levelDb[j] = std::max (s.levelEnergy[j], energyFloor);
    maths.log10f (s.levelDb, s.levelDb, s.length());

    float expanderDb[Seg::capacity];
    for (int j = 0; j < s.length(); ++j)
    {
        const float levelDb = 10.0f * s.levelDb[j];
        const float p = s.plessa[j];
        s.levelDb[j] = levelDb;
        s.levelFade[j] = clampf ((levelDb - quietDb) / levelFadeRangeDb, 0.0f, 1.0f);
        expanderDb[j] = clampf ((levelDb - expanderKneeDb) * expanderSlope, expanderFloorDb, 0.0f) * p;

        // The compressor's soft-knee curve.
        const float threshold = thresholdDb - thresholdPerPlessaDb * p;
        const float slope = 1.0f / (1.0f + ratioPerPlessa * p) - 1.0f;
        const float over = levelDb - threshold;
        const float intoKnee = over + kneeHalfWidthDb;
        s.compressorTarget[j] = over >= kneeHalfWidthDb ? over * slope
                                : over > -kneeHalfWidthDb ? slope * (intoKnee * intoKnee) * kneeScale
                                                          : 0.0f;
    }
    dbToGains (maths, expanderDb, s.expanderTarget, s.length());
}

/** The ride's gate and slow energy, the downward expander's gain and the compressor's; then the
    ride's slow level in dB and the share of the power the compressor leaves, 10^(gr / 10). */
template <typename Seg>
TAVRIN_TONE_PASS void rideExpandAndCompress (ToneStage& t, const VocalChain& chain, Seg& s,
                                             const vectormath::Functions& maths) noexcept
{
    {
        const double holdLimit = rideHoldSeconds * chain.oversampledRate;
        const int32_t holdBound = 1 + static_cast<int32_t> (holdLimit);
        float rideEnergy = t.rideEnergy, expander = t.expanderGain, compressor = t.compressorDb;
        int32_t holdCounter = t.rideHoldCounter;
        bool open = t.rideGateOpen;
        for (int j = 0; j < s.length(); ++j)
        {
            if (s.levelDb[j] > quietDb)
            {
                if (! open)
                {
                    rideEnergy = s.levelEnergy[j];
                    open = true;
                }
                holdCounter = 0;
                follow (rideEnergy, s.levelEnergy[j], t.rideEnergyRise, t.rideEnergyFall);
            }
            else
            {
                ++holdCounter;
                if (static_cast<double> (holdCounter) > holdLimit)
                {
                    open = false;
                    holdCounter = holdBound;
                }
            }
            s.rideOpen[j] = open;
            s.rideEnergy[j] = rideEnergy;

            follow (expander, s.expanderTarget[j], t.expanderOpen, t.expanderClose);
            s.expanderGain[j] = expander;

            const float target = s.compressorTarget[j];
            glide (compressor, target, target < compressor ? t.compressorAttack : t.compressorRelease);
            s.compressorDb[j] = compressor;
        }
        t.rideEnergy = rideEnergy;
        t.rideHoldCounter = holdCounter;
        t.rideGateOpen = open;
        t.expanderGain = expander;
        t.compressorDb = compressor;
    }

    for (int j = 0; j < s.length(); ++j)
    {
        s.rideLevelDb[j] = std::max (s.rideEnergy[j], energyFloor);
        s.compressedShare[j] = std::min (s.compressorDb[j], 0.0f) / 10.0f;
    }
    maths.log10f (s.rideLevelDb, s.rideLevelDb, s.length());
    maths.exp10f (s.compressedShare, s.compressedShare, s.length());
    for (int j = 0; j < s.length(); ++j)
        s.compressedShare[j] = s.compressorDb[j] >= 0.0f ? 1.0f : s.compressedShare[j]; // 10^0 exactly
}

/** computeMakeupGain's guard: the stage's own values are always finite, but should one not be,
    the make-up runs sample by sample through computeMakeupGain itself. True if it did. */
template <typename Seg>
TAVRIN_TONE_PASS bool makeUpSampleBySampleIfNotFinite (ToneStage& t, Seg& s) noexcept
{
    unsigned nonFinite = 0;
    for (int j = 0; j < s.length(); ++j)
        nonFinite |= static_cast<unsigned> (! isFinite (s.power[j])) | static_cast<unsigned> (! isFinite (s.compressorDb[j]))
                     | static_cast<unsigned> (! isFinite (s.levelDb[j])) | static_cast<unsigned> (! isFinite (s.plessa[j]));
    if (nonFinite == 0)
        return false;
    for (int j = 0; j < s.length(); ++j)
        s.makeupDb[j] = computeMakeupGain (t.makeup, s.power[j], s.compressorDb[j], s.levelDb[j], s.plessa[j]);
    return true;
}

/** The ride gain: the slow level against the level, within 2 dB times PLESSA and faded in with the
    level. Beside it, in the same loop so that the chains overlap, the make-up's energies before and
    after the compressor's gain, with their hold through quiet, and then the reduction they show in
    dB. The energies glide in double precision (their 0.8 s steps are too fine for a float); the
    reduction's logarithm is taken in single precision. */
template <typename Seg>
TAVRIN_TONE_PASS void rideAndFollowMakeup (ToneStage& t, Seg& s, bool makeupDone, const vectormath::Functions& maths) noexcept
{
    auto& m = t.makeup;
    {
        const auto quiet = static_cast<double> (quietDb);
        const double coefficient = m.energyCoefficient;
        float rideDb = t.rideDb;
        double input = m.inputEnergy, compressed = m.compressedEnergy;
        int32_t hold = m.holdCounter;
        for (int j = 0; j < s.length(); ++j)
        {
            const float ride = s.rideOpen[j] ? clampf ((10.0f * s.rideLevelDb[j] - s.levelDb[j]) * rideShare, -rideLimitDb, rideLimitDb)
                                                   * s.plessa[j] * s.levelFade[j]
                                             : 0.0f;
            glide (rideDb, ride, rideDb > ride ? t.rideGainFall : t.rideGainRise);
            s.rideDb[j] = rideDb;

            if (static_cast<double> (s.levelDb[j]) > quiet)
            {
                hold = 0;
                const double e = std::max (static_cast<double> (s.power[j]), 0.0);
                input = input + (e - input) * coefficient;
                compressed = compressed + (e * static_cast<double> (s.compressedShare[j]) - compressed) * coefficient;
            }
            else if (hold < m.holdLength)
            {
                ++hold;
                if (hold == m.holdLength)
                    input = compressed = 0.0;
            }
            s.inputEnergy[j] = input;
            s.compressedEnergy[j] = compressed;
        }
        t.rideDb = rideDb;
        if (makeupDone)
            return;
        m.inputEnergy = input;
        m.compressedEnergy = compressed;
        m.holdCounter = hold;
    }

    float quotient[Seg::capacity];
    for (int j = 0; j < s.length(); ++j)
        quotient[j] = static_cast<float> ((s.inputEnergy[j] + makeupEnergyFloor) / (s.compressedEnergy[j] + makeupEnergyFloor));
    maths.log10f (quotient, s.makeupRatio, s.length());
    for (int j = 0; j < s.length(); ++j)
    {
        // At or below a ratio of 1 the logarithm is 0 or negative and clamps to 0.
        s.makeupRatio[j] = quotient[j] <= 1.0f ? 0.0f : std::min (10.0f * s.makeupRatio[j], static_cast<float> (makeupMaxDb));
    }
}

/** The make-up gain that gives back the compressor's long-term reduction, and the total gain:
    make-up, compressor and ride in dB, then linear. */
template <typename Seg>
TAVRIN_TONE_PASS void giveBackReduction (ToneStage& t, Seg& s, bool makeupDone, const vectormath::Functions& maths) noexcept
{
    if (! makeupDone)
    {
        auto& m = t.makeup;
        double ratioDb = m.ratioDb;
        for (int j = 0; j < s.length(); ++j)
        {
            const auto r = static_cast<double> (s.makeupRatio[j]);
            ratioDb = ratioDb + (r - ratioDb) * (r > ratioDb ? m.attackCoefficient : m.releaseCoefficient);
            s.ratioDb[j] = ratioDb;
        }
        m.ratioDb = ratioDb;

        // The cap and the fade in single precision: within a few parts in 1e7 of a dB of the
        // double-precision forms, far inside what the output may differ by.
        constexpr auto perAmount = static_cast<float> (makeupPerAmountDb);
        constexpr auto fadeOffset = static_cast<float> (makeupLevelFadeDb);
        constexpr auto fadeScale = static_cast<float> (1.0 / makeupFadeRangeDb);
        for (int j = 0; j < s.length(); ++j)
        {
            const float gr = std::min (s.compressorDb[j], 0.0f);
            const float cap = perAmount * clamp01 (s.plessa[j]) - gr;
            const float fade = clampf ((s.levelDb[j] + fadeOffset) * fadeScale, 0.0f, 1.0f);
            s.makeupDb[j] = std::min (cap, static_cast<float> (s.ratioDb[j])) * fade;
        }
    }

    float totalDb[Seg::capacity];
    for (int j = 0; j < s.length(); ++j)
        totalDb[j] = s.makeupDb[j] + s.compressorDb[j] + s.rideDb[j];
    dbToGains (maths, totalDb, s.gain, s.length());
}

/** True where the de-esser's band is loud enough and close enough to the full band for a depth
    above 0 (elsewhere a clamp gives 0 whatever its logarithms). */
inline bool deEssCounts (float band, float ratio) noexcept { return (ratio >= deEssRatioLow) & (band >= deEssBandQuiet); }

/** The total gain and the expander on the high-passed input; the gained signal's detection bands
    and their followers: the de-esser's band and the full band, the sheen's band (left in s.band)
    and the harshness band; then the bands' levels in dB. The bands share one loop, so that their
    sample-to-sample chains overlap; the sheen's and harshness bands' filters run two to a vector. */
template <typename Widening, typename Seg>
TAVRIN_TONE_PASS void followBands (ToneStage& t, Seg& s, const vectormath::Functions& maths) noexcept
{
    {
        StereoBiquad detector (t.deEssDetector[0], t.deEssDetector[1]);
        BiquadLanes<4, Widening> highPasses ({ &t.sheen[0].bandHighPass, &t.sheen[1].bandHighPass,
                                     &t.harsh[0].bandHighPass, &t.harsh[1].bandHighPass });
        BiquadLanes<4, Widening> lowPasses ({ &t.sheen[0].bandLowPass, &t.sheen[1].bandLowPass,
                                    &t.harsh[0].bandLowPass, &t.harsh[1].bandLowPass });
        float sibilance = t.sibilanceEnergy, full = t.fullEnergy, sheenEnergy = t.sheenEnergy, harshEnergy = t.harshEnergy;
        for (int j = 0; j < s.length(); ++j)
        {
            const Float2 g = s.highPassed[j] * (s.gain[j] * s.expanderGain[j]);
            s.gained[j] = g;
            follow (sibilance, meanPower (detector.process (g)), t.sibilanceAttack, t.sibilanceRelease);
            follow (full, meanPower (g), t.sibilanceAttack, t.sibilanceRelease);
            s.sibilanceEnergy[j] = sibilance;
            s.fullEnergy[j] = full;

            const Float4 bands = lowPasses.process (highPasses.process (Float4 { g[0], g[1], g[0], g[1] }));
            s.band[j] = Float2 { bands[0], bands[1] };
            const Float2 powers = meanPowers (bands);
            follow (sheenEnergy, powers[0], t.detectorAttack, t.detectorRelease);
            s.sheenEnergy[j] = Float2 { sheenEnergy, sheenEnergy }; // once for each channel's drive
            follow (harshEnergy, powers[1], t.detectorAttack, t.detectorRelease);
            s.harshEnergy[j] = harshEnergy;
        }
        t.sibilanceEnergy = sibilance;
        t.fullEnergy = full;
        t.sheenEnergy = sheenEnergy;
        t.harshEnergy = harshEnergy;
    }

    float* deEssBand = s.bandRatios;
    float* deEssRatio = s.bandRatios + s.length();
    float* harshRatio = s.bandRatios + 2 * s.length();
    unsigned counts = 0;
    for (int j = 0; j < s.length(); ++j)
    {
        const float full = s.fullEnergy[j] + energyFloor;
        deEssBand[j] = s.sibilanceEnergy[j] + energyFloor;
        deEssRatio[j] = deEssBand[j] / full;
        harshRatio[j] = (s.harshEnergy[j] + energyFloor) / full;
        counts |= static_cast<unsigned> (deEssCounts (deEssBand[j], deEssRatio[j]));
    }
    if (counts != 0)
        maths.log10f (s.bandRatios, s.bandLogs, 3 * s.length());
    else // the de-esser's depth is 0 throughout and reads neither logarithm
    {
        std::fill_n (s.bandLogs, 2 * s.length(), 0.0f);
        maths.log10f (harshRatio, s.bandLogs + 2 * s.length(), s.length());
    }
}

/** The de-esser: its depth from its band's level and the band's share of the full band, and the
    gain of the dynamic shelf; and the target of the dynamics activity. */
template <typename Seg>
TAVRIN_TONE_PASS void deEss (ToneStage& t, Seg& s) noexcept
{
    const float* band = s.bandRatios;
    const float* ratio = s.bandRatios + s.length();
    const float* bandLog = s.bandLogs;
    const float* ratioLog = s.bandLogs + s.length();
    float target[Seg::capacity];
    for (int j = 0; j < s.length(); ++j)
    {
        const float levelTerm = deEssLevelShare * std::max (10.0f * bandLog[j] + deEssLevelOffsetDb, 0.0f);
        const float ratioTerm = deEssRatioShare * std::max (10.0f * ratioLog[j] + deEssRatioOffsetDb, 0.0f);
        const float depth = deEssCounts (band[j], ratio[j]) ? clampf (std::min (levelTerm, ratioTerm), 0.0f, deEssMaxDepthDb) : 0.0f;
        target[j] = -(deEssPlessaShare * s.plessa[j] + deEssBaseShare + deEssAirShare * s.air[j]) * depth;
    }

    float deEssDb = t.deEssDb;
    for (int j = 0; j < s.length(); ++j)
    {
        glide (deEssDb, target[j], target[j] < deEssDb ? t.sibilanceAttack : t.sibilanceRelease);
        s.deEssDb[j] = deEssDb;
    }
    t.deEssDb = deEssDb;

    // The display's dynamics activity: compressor and de-esser reduction over 18 dB.
    for (int j = 0; j < s.length(); ++j)
        s.activityTarget[j] = clampf ((-s.compressorDb[j] - s.deEssDb[j]) / activityRangeDb, 0.0f, 1.0f);
}

/** Harshness control: from its band's follower, the band's share of the full band and the level,
    the target of the dynamic cut's gain. */
template <typename Seg>
TAVRIN_TONE_PASS void controlHarshness (Seg& s) noexcept
{
    const float* ratio = s.bandRatios + 2 * s.length();
    const float* ratioLog = s.bandLogs + 2 * s.length();
    for (int j = 0; j < s.length(); ++j)
    {
        // With SMOOTH or the level factor at 0 the target is -0 whatever the ratio factor (0 to 1).
        const float levelFactor = clampf ((s.levelDb[j] + harshLevelOffsetDb) / harshLevelRangeDb, 0.0f, 1.0f);
        const float within = clampf ((10.0f * ratioLog[j] + harshRatioOffsetDb) / harshRatioRangeDb, 0.0f, 1.0f);
        const float ratioFactor = ratio[j] > harshRatioHigh ? 1.0f : (ratio[j] >= harshRatioLow ? within : 0.0f);
        s.harshTarget[j] = -harshMaxCutDb * s.smooth[j] * (ratioFactor * levelFactor);
    }
}

/** The sheen's saturation: from its detection band (in s.band) and follower, the drive, the
    saturation product (into s.sheen) and its amount, ducked by the de-esser. */
template <typename Seg>
TAVRIN_TONE_PASS void saturateSheen (Seg& s, const vectormath::Functions& maths) noexcept
{
    // Both channels' samples side by side, each with its sample's drive: the pairs read as 2 n
    // floats (vector types alias their element type).
    const int lanes = 2 * s.length();
    const auto* band = reinterpret_cast<const float*> (s.band);
    const auto* energy = reinterpret_cast<const float*> (s.sheenEnergy);
    auto* product = reinterpret_cast<float*> (s.sheen);
    float drive[2 * Seg::capacity], u[2 * Seg::capacity], th[2 * Seg::capacity];
    for (int k = 0; k < lanes; ++k)
    {
        drive[k] = clampf (sheenRms / std::sqrt (energy[k] + sheenEnergyOffset), 1.0f, sheenMaxDrive);
        u[k] = band[k] * drive[k];
    }
    maths.tanhf (u, th, lanes);
    for (int k = 0; k < lanes; ++k)
        product[k] = (sheenEven * (th[k] * th[k]) + sheenOdd * (th[k] - u[k])) / drive[k];

    float duckDb[Seg::capacity], duck[Seg::capacity];
    for (int j = 0; j < s.length(); ++j)
        duckDb[j] = sheenDuckShare * s.deEssDb[j];
    dbToGains (maths, duckDb, duck, s.length());
    for (int j = 0; j < s.length(); ++j)
        s.sheenAmount[j] = (sheenPlessaShare * s.plessa[j] + sheenDetailShare * s.detail[j]) * s.levelFade[j] * duck[j];
}

/** The sheen's output band times its amount, and the contour filters, the dynamic harshness cut
    and the de-ess shelf on the gained signal; their sum to the output. The sheen's two filters and
    the contour's six run in one loop, each series skewed in time. The glides that nothing in this
    segment waits for, the harshness cut's gain and the activity, run in the same loop so that their
    chains overlap the filters'. */
template <typename Widening, typename Seg>
TAVRIN_TONE_PASS void shapeContour (ToneStage& t, Seg& s, float* left, float* right) noexcept
{
    auto& l = t.contour[0];
    auto& r = t.contour[1];
    StereoCascade<2, Widening> sheenOut ({ { { &t.sheen[0].outHighPass, &t.sheen[1].outHighPass },
                                   { &t.sheen[0].outLowPass, &t.sheen[1].outLowPass } } });
    StereoCascade<6, Widening> contour ({ { { &l.bodyPeak, &r.bodyPeak },
                                  { &l.lowMidDip, &r.lowMidDip },
                                  { &l.presencePeak, &r.presencePeak },
                                  { &l.airShelf, &r.airShelf },
                                  { &t.deHarshPeak[0], &t.deHarshPeak[1] },
                                  { &t.deEssShelf[0], &t.deEssShelf[1] } } });
    static_assert (StereoCascade<6>::depth >= StereoCascade<2>::depth, "the sheen's samples are ready before the contour's");

    const int n = s.length();
    const auto sheenIn = [&s] (int j) { return s.sheen[j]; };
    const auto sheenDone = [&s] (int j, Float2 y) { s.sheen[j] = y * s.sheenAmount[j]; };
    const auto contourIn = [&s] (int j) { return s.gained[j]; };
    const auto contourDone = [&s] (int j, Float2 y) { s.sheen[j] = y + s.sheen[j]; }; // now the output
    float deHarshDb = t.deHarshDb, activity = t.activity;
    const auto glidesAt = [&] (int i) {
        const float target = s.harshTarget[i];
        glide (deHarshDb, target, target < deHarshDb ? t.detectorAttack : t.detectorRelease);
        glide (activity, s.activityTarget[i], t.activityGlide);
    };
    constexpr int fill = StereoCascade<6>::depth;
    int i = 0;
    if (n > fill)
    {
        // Filling, the steps at which every stage of both series is busy, and draining, each in a
        // loop of its own: the middle one, nearly all of the steps, tests nothing.
        for (; i < fill; ++i)
        {
            glidesAt (i);
            sheenOut.step (i, n, sheenIn, sheenDone);
            contour.step (i, n, contourIn, contourDone);
        }
        for (; i < n; ++i)
        {
            glidesAt (i);
            sheenOut.stepBusy (i, sheenIn, sheenDone);
            contour.stepBusy (i, contourIn, contourDone);
        }
    }
    for (; i < n + fill; ++i)
    {
        if (i < n)
            glidesAt (i);
        if (i < n + StereoCascade<2>::depth)
            sheenOut.step (i, n, sheenIn, sheenDone);
        contour.step (i, n, contourIn, contourDone);
    }
    t.deHarshDb = deHarshDb;
    t.activity = activity;

    const auto* out = reinterpret_cast<const float*> (s.sheen);
    for (int j = 0; j < n; ++j)
    {
        left[j] = sanitized (out[2 * j]);
        right[j] = sanitized (out[2 * j + 1]);
    }
}

#undef TAVRIN_TONE_PASS

/** The per-sample algorithm over n samples that share one set of filter coefficients, pass by
    pass. Built once for a whole design interval, whose loops then know their counts, and once for
    any other length (the segments a host block cuts short). */
template <typename Widening, int fixedLength>
[[gnu::always_inline]] inline void processSegment (ToneStage& t, VocalChain& chain, float* left, float* right, int n,
                                                   const vectormath::Functions& maths) noexcept
{
    Segment<fixedLength> s;
    s.n = n;
    glideControls (t, chain, s);
    followLevel (t, s, left, right, maths);
    rideExpandAndCompress (t, chain, s, maths);
    const bool makeupDone = makeUpSampleBySampleIfNotFinite (t, s);
    rideAndFollowMakeup (t, s, makeupDone, maths);
    giveBackReduction (t, s, makeupDone, maths);
    followBands<Widening> (t, s, maths);
    deEss (t, s);
    controlHarshness (s);
    saturateSheen (s, maths);
    shapeContour<Widening> (t, s, left, right);
}

using SegmentKernel = void (*) (ToneStage&, VocalChain&, float*, float*, int) noexcept;

void processSegmentBaseline (ToneStage& t, VocalChain& chain, float* left, float* right, int n) noexcept
{
    if (n == designInterval)
        processSegment<PortableWidening, designInterval> (t, chain, left, right, n, *vectormath::sseFunctions());
    else
        processSegment<PortableWidening, 0> (t, chain, left, right, n, *vectormath::sseFunctions());
}

#if defined(__x86_64__)
// The same algorithm built for AVX2 with fused multiply-adds: the filters' pairs of roles fill one
// register, and every product that meets a sum is fused with it (rounding once where the baseline
// rounds twice). Run only where the processor has both, with libmvec's AVX2 forms.
__attribute__ ((target ("avx2,fma"))) void processSegmentAvx2Fma (ToneStage& t, VocalChain& chain, float* left,
                                                                  float* right, int n) noexcept
{
    if (n == designInterval)
        processSegment<AvxWidening, designInterval> (t, chain, left, right, n, *vectormath::avx2Functions());
    else
        processSegment<AvxWidening, 0> (t, chain, left, right, n, *vectormath::avx2Functions());
}
#else
void processSegmentAvx2Fma (ToneStage& t, VocalChain& chain, float* left, float* right, int n) noexcept
{
    processSegmentBaseline (t, chain, left, right, n);
}
#endif

/** The build in use, chosen from the processor alone while the library loads, so one machine
    always gives the same bits. */
const bool hasAvx2Fma = cpu::hasAvx2Fma();
} // namespace

bool toneStageBuildAvailable (ToneStageBuild build) noexcept { return build == ToneStageBuild::baseline || hasAvx2Fma; }

ToneStageBuild chosenToneStageBuild() noexcept { return hasAvx2Fma ? ToneStageBuild::avx2Fma : ToneStageBuild::baseline; }

void ToneStage::process (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept
{
    process (chain, block, chosenToneStageBuild());
}

void ToneStage::process (VocalChain& chain, juce::dsp::AudioBlock<float>& block, ToneStageBuild build) noexcept
{
    if (block.getNumChannels() < 2)
        return;

    const SegmentKernel kernel = build == ToneStageBuild::avx2Fma && hasAvx2Fma ? processSegmentAvx2Fma : processSegmentBaseline;
    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    const auto numSamples = block.getNumSamples();

    // Segments end where the next design is due, so each runs on one set of coefficients.
    for (size_t start = 0; start < numSamples;)
    {
        const auto n = std::min (numSamples - start, static_cast<size_t> (designInterval - designCounter));
        kernel (*this, chain, left + start, right + start, static_cast<int> (n));
        start += n;
    }
}

} // namespace tavrin
