#include "tests/dsp/ToneStageExactPath.h"

#include "dsp/Sanitize.h"
#include "dsp/StereoSimd.h"
#include "dsp/ToneStageTuning.h"
#include "dsp/VocalChain.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The tone stage as it was while every logarithm, power and tanh was an exact scalar library call,
// kept as the reference that the vector form is held to. Bit for bit the plain per-sample rendering
// of ToneStageTest.cpp; do not change it along with the stage.

namespace tavrin::test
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

inline float dbToGain (float db) noexcept { return db > silentDb ? std::pow (10.0f, db / 20.0f) : 0.0f; }

/** One filter role on both channels at once, loaded from the stage's two Biquads for a segment and
    stored back after it. The arithmetic is Biquad::process lane by lane, so the results are identical;
    the pair runs as packed doubles. */
struct ExactStereoBiquad
{
    ExactStereoBiquad (const Biquad& l, const Biquad& r) noexcept
        : b0 { l.b0, r.b0 }, b1 { l.b1, r.b1 }, b2 { l.b2, r.b2 }, a1 { l.a1, r.a1 }, a2 { l.a2, r.a2 },
          z1 { l.z1, r.z1 }, z2 { l.z2, r.z2 }
    {
    }

    void storeState (Biquad& l, Biquad& r) const noexcept
    {
        l.z1 = z1[0];
        r.z1 = z1[1];
        l.z2 = z2[0];
        r.z2 = z2[1];
    }

    Float2 process (Float2 input) noexcept
    {
        const Double2 x = __builtin_convertvector (input, Double2);
        const Double2 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return __builtin_convertvector (y, Float2);
    }

    Double2 b0, b1, b2, a1, a2, z1, z2;
};

/** dbToGain that remembers its last argument: gains that sit still (0 dB while nothing acts, the
    expander's floor) skip the power. Same results as dbToGain. */
struct CachedGain
{
    float operator() (float db) noexcept
    {
        if (db != lastDb)
        {
            lastDb = db;
            lastGain = dbToGain (db);
        }
        return lastGain;
    }

    float lastDb = 0.0f;
    float lastGain = 1.0f; // dbToGain (0)
};

/** Per-sample values of one segment, the samples between two filter designs, handed from pass to pass. */
struct Segment
{
    static constexpr int capacity = designInterval;

    int n = 0; ///< samples in this segment, 1..capacity

    float plessa[capacity], air[capacity], detail[capacity], smooth[capacity];
    Float2 highPassed[capacity], gained[capacity], band[capacity];
    float power[capacity], levelEnergy[capacity], levelDb[capacity], levelFade[capacity], expanderTarget[capacity];
    float rideEnergy[capacity], rideLevelDb[capacity], expanderGain[capacity], compressorDb[capacity];
    float rideDb[capacity], makeupDb[capacity];
    float sibilanceEnergy[capacity], fullEnergy[capacity], sheenEnergy[capacity], harshEnergy[capacity];
    float deEssDepth[capacity], harshRatioFactor[capacity], drive[capacity], deEssDb[capacity];
    double makeupFactor[capacity], inputEnergy[capacity], compressedEnergy[capacity], ratio[capacity];
    bool rideOpen[capacity];
};

#define TAVRIN_TONE_PASS inline

/** Control and mode-weight glides; the filters are designed after the glides of the segment's first
    sample when a design is due. A settled non-zero control is left as it is (its glide adds exactly 0);
    zeros glide, so that the sign of a zero comes out as the glide gives it. Settled weights are left
    alone likewise. */
TAVRIN_TONE_PASS void glideControls (ToneStage& t, VocalChain& chain, Segment& s) noexcept
{
    const int k = clampVocalMode (chain.mode);
    const auto settled = [] (float current, float target) { return current == target && current != 0.0f; };
    for (int j = 0; j < s.n; ++j)
    {
        if (! settled (t.plessaCurrent, t.plessaTarget))
            glide (t.plessaCurrent, t.plessaTarget, t.controlGlide);
        if (! settled (t.bodyCurrent, t.bodyTarget))
            glide (t.bodyCurrent, t.bodyTarget, t.controlGlide);
        if (! settled (t.airCurrent, t.airTarget))
            glide (t.airCurrent, t.airTarget, t.controlGlide);
        if (! settled (t.detailCurrent, t.detailTarget))
            glide (t.detailCurrent, t.detailTarget, t.controlGlide);
        if (! settled (t.smoothCurrent, t.smoothTarget))
            glide (t.smoothCurrent, t.smoothTarget, t.controlGlide);

        auto& weights = t.modeWeights;
        bool oneHot = weights[static_cast<size_t> (k)] == 1.0f;
        for (int m = 0; m < 4; ++m)
            oneHot = oneHot && (m == k || weights[static_cast<size_t> (m)] == 0.0f);
        if (! oneHot)
        {
            float others = 0.0f;
            for (int m = 0; m < 4; ++m)
            {
                if (m == k)
                    continue;
                auto& w = weights[static_cast<size_t> (m)];
                w = w - t.controlGlide * w;
                if (w < modeWeightFloor)
                    w = 0.0f;
                others += w;
            }
            weights[static_cast<size_t> (k)] = clampf (1.0f - others, 0.0f, 1.0f);
        }

        if (j == 0 && t.designCounter == 0)
            designToneFilters (chain);

        s.plessa[j] = t.plessaCurrent;
        s.air[j] = t.airCurrent;
        s.detail[j] = t.detailCurrent;
        s.smooth[j] = t.smoothCurrent;
    }
    t.designCounter = (t.designCounter + s.n) % designInterval;
}

/** Input high-pass and level follower; the level in dB, the level fade and the expander's target gain. */
TAVRIN_TONE_PASS void followLevel (ToneStage& t, Segment& s, const float* left, const float* right) noexcept
{
    {
        ExactStereoBiquad highPass (t.contour[0].highPass, t.contour[1].highPass);
        float energy = t.levelEnergy;
        for (int j = 0; j < s.n; ++j)
        {
            const Float2 y = highPass.process (Float2 { sanitizeSample (left[j]), sanitizeSample (right[j]) });
            s.highPassed[j] = y;
            const float power = meanPower (y);
            s.power[j] = power;
            follow (energy, power, t.detectorAttack, t.detectorRelease);
            s.levelEnergy[j] = energy;
        }
        highPass.storeState (t.contour[0].highPass, t.contour[1].highPass);
        t.levelEnergy = energy;
    }

    CachedGain expanderTargetGain;
    for (int j = 0; j < s.n; ++j)
    {
        const float levelDb = 10.0f * std::log10 (std::max (s.levelEnergy[j], energyFloor));
        s.levelDb[j] = levelDb;
        s.levelFade[j] = clampf ((levelDb - quietDb) / levelFadeRangeDb, 0.0f, 1.0f);
        const float expanderDb = clampf ((levelDb - expanderKneeDb) * expanderSlope, expanderFloorDb, 0.0f) * s.plessa[j];
        s.expanderTarget[j] = expanderTargetGain (expanderDb);
    }
}

/** The ride: its gate, slow energy, level in dB and gain; and the downward expander's gain. */
TAVRIN_TONE_PASS void rideAndExpand (ToneStage& t, const VocalChain& chain, Segment& s) noexcept
{
    {
        const double holdLimit = rideHoldSeconds * chain.oversampledRate;
        const int32_t holdBound = 1 + static_cast<int32_t> (holdLimit);
        float rideEnergy = t.rideEnergy, expander = t.expanderGain;
        int32_t holdCounter = t.rideHoldCounter;
        bool open = t.rideGateOpen;
        for (int j = 0; j < s.n; ++j)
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
        }
        t.rideEnergy = rideEnergy;
        t.rideHoldCounter = holdCounter;
        t.rideGateOpen = open;
        t.expanderGain = expander;
    }

    for (int j = 0; j < s.n; ++j)
        if (s.rideOpen[j])
            s.rideLevelDb[j] = 10.0f * std::log10 (std::max (s.rideEnergy[j], energyFloor));

    float rideDb = t.rideDb;
    for (int j = 0; j < s.n; ++j)
    {
        const float ride = s.rideOpen[j] ? clampf ((s.rideLevelDb[j] - s.levelDb[j]) * rideShare, -rideLimitDb, rideLimitDb)
                                               * s.plessa[j] * s.levelFade[j]
                                         : 0.0f;
        glide (rideDb, ride, rideDb > ride ? t.rideGainFall : t.rideGainRise);
        s.rideDb[j] = rideDb;
    }
    t.rideDb = rideDb;
}

/** The compressor's gain from its soft-knee curve, and the make-up gain that gives back its
    long-term reduction. */
TAVRIN_TONE_PASS void compressAndMakeUp (ToneStage& t, Segment& s) noexcept
{
    {
        float compressor = t.compressorDb;
        float curveP = std::numeric_limits<float>::quiet_NaN(), threshold = 0.0f, slope = 0.0f; // curve of the last P
        for (int j = 0; j < s.n; ++j)
        {
            const float p = s.plessa[j];
            if (p != curveP)
            {
                curveP = p;
                threshold = thresholdDb - thresholdPerPlessaDb * p;
                slope = 1.0f / (1.0f + ratioPerPlessa * p) - 1.0f;
            }
            const float over = s.levelDb[j] - threshold;
            float target = 0.0f;
            if (over >= kneeHalfWidthDb)
                target = over * slope;
            else if (over > -kneeHalfWidthDb)
            {
                const float intoKnee = over + kneeHalfWidthDb;
                target = slope * (intoKnee * intoKnee) * kneeScale;
            }
            glide (compressor, target, target < compressor ? t.compressorAttack : t.compressorRelease);
            s.compressorDb[j] = compressor;
        }
        t.compressorDb = compressor;
    }

    // computeMakeupGain's non-finite guard: the stage's own values are always finite, but should one
    // not be, the make-up runs sample by sample through computeMakeupGain itself.
    bool finite = true;
    for (int j = 0; j < s.n; ++j)
        finite = finite && std::isfinite (s.power[j]) && std::isfinite (s.compressorDb[j]) && std::isfinite (s.levelDb[j])
                 && std::isfinite (s.plessa[j]);
    auto& m = t.makeup;
    if (! finite)
    {
        for (int j = 0; j < s.n; ++j)
            s.makeupDb[j] = tavrin::computeMakeupGain (m, s.power[j], s.compressorDb[j], s.levelDb[j], s.plessa[j]);
        return;
    }

    // The compressed-power factor 10^(gr / 10).
    for (int j = 0; j < s.n; ++j)
    {
        const double gr = std::min (static_cast<double> (s.compressorDb[j]), 0.0);
        s.makeupFactor[j] = gr == 0.0 ? 1.0 : std::pow (10.0, gr / 10.0); // 10^0 is exactly 1
    }

    // Energies and hold.
    {
        const auto quiet = static_cast<double> (quietDb);
        double input = m.inputEnergy, compressed = m.compressedEnergy;
        int32_t hold = m.holdCounter;
        for (int j = 0; j < s.n; ++j)
        {
            if (static_cast<double> (s.levelDb[j]) > quiet)
            {
                hold = 0;
                const double e = std::max (static_cast<double> (s.power[j]), 0.0);
                const double c = m.energyCoefficient;
                input = input + (e - input) * c;
                compressed = compressed + (e * s.makeupFactor[j] - compressed) * c;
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
        m.inputEnergy = input;
        m.compressedEnergy = compressed;
        m.holdCounter = hold;
    }

    // The reduction estimate and the gain.
    for (int j = 0; j < s.n; ++j)
    {
        const double q = (s.inputEnergy[j] + makeupEnergyFloor) / (s.compressedEnergy[j] + makeupEnergyFloor);
        // At or below a ratio of 1 the logarithm is 0 or negative and clamps to 0.
        s.ratio[j] = q <= 1.0 ? 0.0 : std::clamp (10.0 * std::log10 (q), 0.0, makeupMaxDb);
    }

    double ratioDb = m.ratioDb;
    for (int j = 0; j < s.n; ++j)
    {
        const double r = s.ratio[j];
        ratioDb = ratioDb + (r - ratioDb) * (r > ratioDb ? m.attackCoefficient : m.releaseCoefficient);
        const double gr = std::min (static_cast<double> (s.compressorDb[j]), 0.0);
        const double cap = makeupPerAmountDb * static_cast<double> (clamp01 (s.plessa[j])) - gr;
        const double fade = std::clamp ((static_cast<double> (s.levelDb[j]) + makeupLevelFadeDb) / makeupFadeRangeDb, 0.0, 1.0);
        s.makeupDb[j] = static_cast<float> (std::min (cap, ratioDb) * fade);
    }
    m.ratioDb = ratioDb;
}

/** The total gain: make-up, compressor, ride and expander on the high-passed input. */
TAVRIN_TONE_PASS void applyGain (Segment& s) noexcept
{
    CachedGain totalGain;
    for (int j = 0; j < s.n; ++j)
        s.gained[j] = s.highPassed[j] * (totalGain (s.makeupDb[j] + s.compressorDb[j] + s.rideDb[j]) * s.expanderGain[j]);
}

/** The de-esser: its detector band and followers, its depth from the band's level and its share of
    the full band, and the gain of the dynamic shelf. */
TAVRIN_TONE_PASS void deEss (ToneStage& t, Segment& s) noexcept
{
    {
        ExactStereoBiquad detector (t.deEssDetector[0], t.deEssDetector[1]);
        float sibilance = t.sibilanceEnergy, full = t.fullEnergy;
        for (int j = 0; j < s.n; ++j)
        {
            const Float2 g = s.gained[j];
            follow (sibilance, meanPower (detector.process (g)), t.sibilanceAttack, t.sibilanceRelease);
            follow (full, meanPower (g), t.sibilanceAttack, t.sibilanceRelease);
            s.sibilanceEnergy[j] = sibilance;
            s.fullEnergy[j] = full;
        }
        detector.storeState (t.deEssDetector[0], t.deEssDetector[1]);
        t.sibilanceEnergy = sibilance;
        t.fullEnergy = full;
    }

    for (int j = 0; j < s.n; ++j)
    {
        const float band = s.sibilanceEnergy[j] + energyFloor;
        const float ratio = band / (s.fullEnergy[j] + energyFloor);
        float depth = 0.0f;
        if (ratio >= deEssRatioLow && band >= deEssBandQuiet)
        {
            const float levelTerm = deEssLevelShare * std::max (10.0f * std::log10 (band) + deEssLevelOffsetDb, 0.0f);
            const float ratioTerm = deEssRatioShare * std::max (10.0f * std::log10 (ratio) + deEssRatioOffsetDb, 0.0f);
            depth = clampf (std::min (levelTerm, ratioTerm), 0.0f, deEssMaxDepthDb);
        }
        s.deEssDepth[j] = depth;
    }

    float deEssDb = t.deEssDb;
    for (int j = 0; j < s.n; ++j)
    {
        const float target = -(deEssPlessaShare * s.plessa[j] + deEssBaseShare + deEssAirShare * s.air[j]) * s.deEssDepth[j];
        glide (deEssDb, target, target < deEssDb ? t.sibilanceAttack : t.sibilanceRelease);
        s.deEssDb[j] = deEssDb;
    }
    t.deEssDb = deEssDb;
}

/** Dynamics activity for the display: compressor and de-esser reduction over 18 dB. */
TAVRIN_TONE_PASS void followActivity (ToneStage& t, const Segment& s) noexcept
{
    float activity = t.activity;
    for (int j = 0; j < s.n; ++j)
        glide (activity, clampf ((-s.compressorDb[j] - s.deEssDb[j]) / activityRangeDb, 0.0f, 1.0f), t.activityGlide);
    t.activity = activity;
}

/** The sheen: its detection band and follower, the drive, the saturation, its amount (ducked by
    the de-esser) and the output band. Leaves the sheen's output in s.band. */
TAVRIN_TONE_PASS void addSheen (ToneStage& t, Segment& s) noexcept
{
    {
        ExactStereoBiquad high (t.sheen[0].bandHighPass, t.sheen[1].bandHighPass);
        ExactStereoBiquad low (t.sheen[0].bandLowPass, t.sheen[1].bandLowPass);
        float energy = t.sheenEnergy;
        for (int j = 0; j < s.n; ++j)
        {
            const Float2 b = low.process (high.process (s.gained[j]));
            s.band[j] = b;
            follow (energy, meanPower (b), t.detectorAttack, t.detectorRelease);
            s.sheenEnergy[j] = energy;
        }
        high.storeState (t.sheen[0].bandHighPass, t.sheen[1].bandHighPass);
        low.storeState (t.sheen[0].bandLowPass, t.sheen[1].bandLowPass);
        t.sheenEnergy = energy;
    }

    for (int j = 0; j < s.n; ++j)
        s.drive[j] = clampf (sheenRms / std::sqrt (s.sheenEnergy[j] + sheenEnergyOffset), 1.0f, sheenMaxDrive);

    {
        CachedGain duckGain;
        for (int j = 0; j < s.n; ++j)
        {
            const float v = s.drive[j];
            const Float2 u = s.band[j] * v;
            const float tl = std::tanh (u[0]);
            const float tr = std::tanh (u[1]);
            s.band[j] = Float2 { (sheenEven * (tl * tl) + sheenOdd * (tl - u[0])) / v,
                                 (sheenEven * (tr * tr) + sheenOdd * (tr - u[1])) / v };
            const float duck = duckGain (sheenDuckShare * s.deEssDb[j]);
            s.drive[j] = (sheenPlessaShare * s.plessa[j] + sheenDetailShare * s.detail[j]) * s.levelFade[j] * duck; // now the amount N
        }
    }

    ExactStereoBiquad outHigh (t.sheen[0].outHighPass, t.sheen[1].outHighPass);
    ExactStereoBiquad outLow (t.sheen[0].outLowPass, t.sheen[1].outLowPass);
    for (int j = 0; j < s.n; ++j)
        s.band[j] = outLow.process (outHigh.process (s.band[j])) * s.drive[j];
    outHigh.storeState (t.sheen[0].outHighPass, t.sheen[1].outHighPass);
    outLow.storeState (t.sheen[0].outLowPass, t.sheen[1].outLowPass);
}

/** Harshness control: its detection band and follower, the band's share of the full band and the
    level, and the gain of the dynamic cut. */
TAVRIN_TONE_PASS void controlHarshness (ToneStage& t, Segment& s) noexcept
{
    {
        ExactStereoBiquad high (t.harsh[0].bandHighPass, t.harsh[1].bandHighPass);
        ExactStereoBiquad low (t.harsh[0].bandLowPass, t.harsh[1].bandLowPass);
        float energy = t.harshEnergy;
        for (int j = 0; j < s.n; ++j)
        {
            follow (energy, meanPower (low.process (high.process (s.gained[j]))), t.detectorAttack, t.detectorRelease);
            s.harshEnergy[j] = energy;
        }
        high.storeState (t.harsh[0].bandHighPass, t.harsh[1].bandHighPass);
        low.storeState (t.harsh[0].bandLowPass, t.harsh[1].bandLowPass);
        t.harshEnergy = energy;
    }

    for (int j = 0; j < s.n; ++j)
    {
        // With SMOOTH or the level factor at 0 the harshness target is -0 whatever the ratio factor (0 to 1).
        const float levelFactor = clampf ((s.levelDb[j] + harshLevelOffsetDb) / harshLevelRangeDb, 0.0f, 1.0f);
        float ratioFactor = 0.0f;
        if (s.smooth[j] != 0.0f && levelFactor != 0.0f)
        {
            const float harshRatio = (s.harshEnergy[j] + energyFloor) / (s.fullEnergy[j] + energyFloor);
            if (harshRatio > harshRatioHigh)
                ratioFactor = 1.0f;
            else if (harshRatio >= harshRatioLow)
                ratioFactor = clampf ((10.0f * std::log10 (harshRatio) + harshRatioOffsetDb) / harshRatioRangeDb, 0.0f, 1.0f);
        }
        s.harshRatioFactor[j] = ratioFactor * levelFactor;
    }

    float deHarshDb = t.deHarshDb;
    for (int j = 0; j < s.n; ++j)
    {
        const float target = -harshMaxCutDb * s.smooth[j] * s.harshRatioFactor[j];
        glide (deHarshDb, target, target < deHarshDb ? t.detectorAttack : t.detectorRelease);
    }
    t.deHarshDb = deHarshDb;
}

/** The contour filters, the dynamic harshness cut and de-ess shelf on the gained signal, plus the
    sheen, to the output. */
TAVRIN_TONE_PASS void shapeContour (ToneStage& t, const Segment& s, float* left, float* right) noexcept
{
    auto& l = t.contour[0];
    auto& r = t.contour[1];
    ExactStereoBiquad body (l.bodyPeak, r.bodyPeak);
    ExactStereoBiquad lowMid (l.lowMidDip, r.lowMidDip);
    ExactStereoBiquad presence (l.presencePeak, r.presencePeak);
    ExactStereoBiquad airShelf (l.airShelf, r.airShelf);
    ExactStereoBiquad deHarsh (t.deHarshPeak[0], t.deHarshPeak[1]);
    ExactStereoBiquad deEssShelf (t.deEssShelf[0], t.deEssShelf[1]);
    for (int j = 0; j < s.n; ++j)
    {
        const Float2 o = deEssShelf.process (deHarsh.process (
                             airShelf.process (presence.process (lowMid.process (body.process (s.gained[j]))))))
                         + s.band[j];
        left[j] = sanitizeSample (o[0]);
        right[j] = sanitizeSample (o[1]);
    }
    body.storeState (l.bodyPeak, r.bodyPeak);
    lowMid.storeState (l.lowMidDip, r.lowMidDip);
    presence.storeState (l.presencePeak, r.presencePeak);
    airShelf.storeState (l.airShelf, r.airShelf);
    deHarsh.storeState (t.deHarshPeak[0], t.deHarshPeak[1]);
    deEssShelf.storeState (t.deEssShelf[0], t.deEssShelf[1]);
}

#undef TAVRIN_TONE_PASS

/** The per-sample algorithm over n samples that share one set of filter coefficients, pass by pass. */
void processSegment (ToneStage& t, VocalChain& chain, float* left, float* right, int n) noexcept
{
    Segment s;
    s.n = n;
    glideControls (t, chain, s);
    followLevel (t, s, left, right);
    rideAndExpand (t, chain, s);
    compressAndMakeUp (t, s);
    applyGain (s);
    deEss (t, s);
    followActivity (t, s);
    addSheen (t, s);
    controlHarshness (t, s);
    shapeContour (t, s, left, right);
}
} // namespace

void processToneStageExactly (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept
{
    auto& t = chain.toneStage;
    if (block.getNumChannels() < 2)
        return;

    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    const auto numSamples = block.getNumSamples();
    for (size_t start = 0; start < numSamples;)
    {
        const auto n = std::min (numSamples - start, static_cast<size_t> (designInterval - t.designCounter));
        processSegment (t, chain, left + start, right + start, static_cast<int> (n));
        start += n;
    }
}

} // namespace tavrin::test
