#include "dsp/ToneStage.h"

#include "dsp/Sanitize.h"
#include "dsp/VocalChain.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
constexpr int designInterval = 64;          // oversampled samples between filter designs
constexpr float modeWeightFloor = 1e-7f;    // a fading weight below this becomes exactly 0
constexpr float energyFloor = 1e-12f;       // under every logarithm
constexpr float silentDb = -100.0f;         // a gain at or below this converts to 0

constexpr float quietDb = -48.0f;           // ride gate, level fade and make-up hold
constexpr double rideHoldSeconds = 0.6;
constexpr float levelFadeRangeDb = 12.0f;   // level fade from -48 to -36 dB
constexpr float rideShare = 0.32f;
constexpr float rideLimitDb = 2.0f;

constexpr float expanderKneeDb = -55.0f;
constexpr float expanderSlope = 0.75f;
constexpr float expanderFloorDb = -18.0f;

constexpr float thresholdDb = -18.0f;
constexpr float thresholdPerPlessaDb = 8.0f;
constexpr float ratioPerPlessa = 3.0f;
constexpr float kneeHalfWidthDb = 4.0f;
constexpr float kneeScale = 0.0625f;        // 1 / (2 * 8 dB knee)

constexpr float deEssLevelOffsetDb = 40.0f; // band above -40 dB
constexpr float deEssLevelShare = 0.6f;
constexpr float deEssRatioOffsetDb = 7.5f;  // band within 7.5 dB of the full band
constexpr float deEssRatioShare = 1.1f;
constexpr float deEssMaxDepthDb = 9.0f;

constexpr float sheenRms = 0.28f;
constexpr float sheenEnergyOffset = 2.5e-5f;
constexpr float sheenMaxDrive = 16.0f;
constexpr float sheenDuckShare = 1.5f;
constexpr float sheenEven = 0.65f;
constexpr float sheenOdd = 0.45f;

constexpr float harshMaxCutDb = 7.0f;
constexpr float harshRatioOffsetDb = 14.0f;
constexpr float harshRatioRangeDb = 12.0f;
constexpr float harshLevelOffsetDb = 50.0f;
constexpr float harshLevelRangeDb = 15.0f;

constexpr float activityRangeDb = 18.0f;

constexpr double makeupLevelFadeDb = 60.0;  // make-up fades out between -48 and -60 dB
constexpr double makeupFadeRangeDb = 12.0;
constexpr double makeupMaxDb = 18.0;
constexpr double makeupPerAmountDb = 3.0;
constexpr double makeupEnergyFloor = 1e-12;

inline void glide (float& x, float target, float coefficient) noexcept { x = x + (target - x) * coefficient; }

/** Rises with one coefficient and falls with the other. */
inline void follow (float& x, float target, float rise, float fall) noexcept
{
    glide (x, target, target > x ? rise : fall);
}

inline float clampf (float x, float lo, float hi) noexcept { return x < lo ? lo : (x > hi ? hi : x); }

inline float dbToGain (float db) noexcept { return db > silentDb ? std::pow (10.0f, db / 20.0f) : 0.0f; }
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
    modeWeights[static_cast<size_t> (std::clamp (mode, 0, 3))] = 1.0f;
}

void ToneStage::process (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (block.getNumChannels() < 2)
        return;

    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    const auto numSamples = block.getNumSamples();
    const int k = std::clamp (chain.mode, 0, 3);
    const double rideHoldLimit = rideHoldSeconds * chain.oversampledRate;
    const int32_t rideHoldBound = 1 + static_cast<int32_t> (rideHoldLimit);

    for (size_t i = 0; i < numSamples; ++i)
    {
        // 1-2: control and mode-weight glides.
        glide (plessaCurrent, plessaTarget, controlGlide);
        glide (bodyCurrent, bodyTarget, controlGlide);
        glide (airCurrent, airTarget, controlGlide);
        glide (detailCurrent, detailTarget, controlGlide);
        glide (smoothCurrent, smoothTarget, controlGlide);
        const float p = plessaCurrent;

        float others = 0.0f;
        for (int m = 0; m < 4; ++m)
        {
            if (m == k)
                continue;
            auto& w = modeWeights[static_cast<size_t> (m)];
            w = w - controlGlide * w;
            if (w < modeWeightFloor)
                w = 0.0f;
            others += w;
        }
        modeWeights[static_cast<size_t> (k)] = clampf (1.0f - others, 0.0f, 1.0f);

        // 3: filter design.
        if (designCounter == 0)
            designToneFilters (chain);
        designCounter = (designCounter + 1) % designInterval;

        // 4-5: input and level.
        const float yL = contour[0].highPass.process (sanitizeSample (left[i]));
        const float yR = contour[1].highPass.process (sanitizeSample (right[i]));
        const float power = (yR * yR + yL * yL) * 0.5f;
        follow (levelEnergy, power, detectorAttack, detectorRelease);
        const float levelDb = 10.0f * std::log10 (std::max (levelEnergy, energyFloor));

        // 6: ride gate.
        if (levelDb > quietDb)
        {
            if (! rideGateOpen)
            {
                rideEnergy = levelEnergy;
                rideGateOpen = true;
            }
            rideHoldCounter = 0;
            follow (rideEnergy, levelEnergy, rideEnergyRise, rideEnergyFall);
        }
        else
        {
            ++rideHoldCounter;
            if (static_cast<double> (rideHoldCounter) > rideHoldLimit)
            {
                rideGateOpen = false;
                rideHoldCounter = rideHoldBound;
            }
        }

        // 7-8: level fade and ride gain.
        const float levelFade = clampf ((levelDb - quietDb) / levelFadeRangeDb, 0.0f, 1.0f);
        float ride = 0.0f;
        if (rideGateOpen)
        {
            const float rideLevelDb = 10.0f * std::log10 (std::max (rideEnergy, energyFloor));
            ride = clampf ((rideLevelDb - levelDb) * rideShare, -rideLimitDb, rideLimitDb) * p * levelFade;
        }
        glide (rideDb, ride, rideDb > ride ? rideGainFall : rideGainRise);

        // 9: expander.
        const float expanderDb = clampf ((levelDb - expanderKneeDb) * expanderSlope, expanderFloorDb, 0.0f) * p;
        const float expanderTarget = dbToGain (expanderDb);
        follow (expanderGain, expanderTarget, expanderOpen, expanderClose);

        // 10: soft-knee compressor.
        const float threshold = thresholdDb - thresholdPerPlessaDb * p;
        const float over = levelDb - threshold;
        const float slope = 1.0f / (1.0f + ratioPerPlessa * p) - 1.0f;
        float compressorTarget = 0.0f;
        if (over >= kneeHalfWidthDb)
            compressorTarget = over * slope;
        else if (over > -kneeHalfWidthDb)
        {
            const float intoKnee = over + kneeHalfWidthDb;
            compressorTarget = slope * (intoKnee * intoKnee) * kneeScale;
        }
        glide (compressorDb, compressorTarget, compressorTarget < compressorDb ? compressorAttack : compressorRelease);

        // 11-12: make-up and the total gain.
        const float makeupDb = computeMakeupGain (makeup, power, compressorDb, levelDb, p);
        const float gain = dbToGain (makeupDb + compressorDb + rideDb) * expanderGain;
        const float gL = yL * gain;
        const float gR = yR * gain;

        // 13: de-esser.
        const float sL = deEssDetector[0].process (gL);
        const float sR = deEssDetector[1].process (gR);
        follow (sibilanceEnergy, (sR * sR + sL * sL) * 0.5f, sibilanceAttack, sibilanceRelease);
        follow (fullEnergy, (gR * gR + gL * gL) * 0.5f, sibilanceAttack, sibilanceRelease);
        const float levelTerm = deEssLevelShare
                                * std::max (10.0f * std::log10 (sibilanceEnergy + energyFloor) + deEssLevelOffsetDb, 0.0f);
        const float ratioTerm = deEssRatioShare
                                * std::max (10.0f * std::log10 ((sibilanceEnergy + energyFloor) / (fullEnergy + energyFloor))
                                                + deEssRatioOffsetDb,
                                            0.0f);
        const float depth = clampf (std::min (levelTerm, ratioTerm), 0.0f, deEssMaxDepthDb);
        const float deEssTarget = -(0.45f * p + 0.35f + 0.2f * airCurrent) * depth;
        glide (deEssDb, deEssTarget, deEssTarget < deEssDb ? sibilanceAttack : sibilanceRelease);

        // 14: sheen.
        const float bL = sheen[0].bandLowPass.process (sheen[0].bandHighPass.process (gL));
        const float bR = sheen[1].bandLowPass.process (sheen[1].bandHighPass.process (gR));
        follow (sheenEnergy, (bR * bR + bL * bL) * 0.5f, detectorAttack, detectorRelease);
        const float drive = clampf (sheenRms / std::sqrt (sheenEnergy + sheenEnergyOffset), 1.0f, sheenMaxDrive);
        const float duck = dbToGain (sheenDuckShare * deEssDb);
        const float amount = (0.7f * p + 3.0f * detailCurrent) * levelFade * duck;
        const float uL = bL * drive;
        const float uR = bR * drive;
        const float tL = std::tanh (uL);
        const float tR = std::tanh (uR);
        const float hL = (sheenEven * (tL * tL) + sheenOdd * (tL - uL)) / drive;
        const float hR = (sheenEven * (tR * tR) + sheenOdd * (tR - uR)) / drive;
        const float sheenL = sheen[0].outLowPass.process (sheen[0].outHighPass.process (hL)) * amount;
        const float sheenR = sheen[1].outLowPass.process (sheen[1].outHighPass.process (hR)) * amount;

        // 15: harshness.
        const float xL = harsh[0].bandLowPass.process (harsh[0].bandHighPass.process (gL));
        const float xR = harsh[1].bandLowPass.process (harsh[1].bandHighPass.process (gR));
        follow (harshEnergy, (xR * xR + xL * xL) * 0.5f, detectorAttack, detectorRelease);
        const float q = 10.0f * std::log10 ((harshEnergy + energyFloor) / (fullEnergy + energyFloor));
        const float harshTarget = -harshMaxCutDb * smoothCurrent
                                  * clampf ((q + harshRatioOffsetDb) / harshRatioRangeDb, 0.0f, 1.0f)
                                  * clampf ((levelDb + harshLevelOffsetDb) / harshLevelRangeDb, 0.0f, 1.0f);
        glide (deHarshDb, harshTarget, harshTarget < deHarshDb ? detectorAttack : detectorRelease);

        // 16: contour, dynamic filters and sheen.
        auto& cl = contour[0];
        auto& cr = contour[1];
        const float oL = deEssShelf[0].process (deHarshPeak[0].process (
            cl.airShelf.process (cl.presencePeak.process (cl.lowMidDip.process (cl.bodyPeak.process (gL))))));
        const float oR = deEssShelf[1].process (deHarshPeak[1].process (
            cr.airShelf.process (cr.presencePeak.process (cr.lowMidDip.process (cr.bodyPeak.process (gR))))));
        left[i] = sanitizeSample (oL + sheenL);
        right[i] = sanitizeSample (oR + sheenR);

        // 17: activity.
        const float reduction = clampf ((-compressorDb - deEssDb) / activityRangeDb, 0.0f, 1.0f);
        glide (activity, reduction, activityGlide);
    }
}

} // namespace tavrin
