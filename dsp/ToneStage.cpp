#include "dsp/ToneStage.h"

#include "dsp/Sanitize.h"
#include "dsp/VectorMath.h"
#include "dsp/VocalChain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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
using Double2 = double __attribute__ ((vector_size (16)));
using Float2 = float __attribute__ ((vector_size (8)));

/** One filter role on both channels at once, loaded from the stage's two Biquads for a segment and
    stored back after it. The arithmetic is Biquad::process lane by lane, so the results are identical;
    the pair runs as packed doubles. */
struct StereoBiquad
{
    StereoBiquad (const Biquad& l, const Biquad& r) noexcept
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

/** Filters in series on both channels, run skewed in time: in each step filter k takes the sample
    that filter k - 1 gave in the step before, so the filters of one step do not wait for each other
    and overlap (run sample by sample, each would wait for the one before it). Every filter still
    sees its samples in order, rounded to float between stages, so the output is the series' output
    bit for bit. Loaded from the stage's filters for a segment and stored back after it. */
template <size_t count>
struct StereoCascade
{
    using Roles = std::array<std::pair<Biquad*, Biquad*>, count>; ///< (left, right) of each stage in order

    explicit StereoCascade (const Roles& r) noexcept : roles (r), filters (load (r, std::make_index_sequence<count>())) {}

    ~StereoCascade()
    {
        for (size_t k = 0; k < count; ++k)
            filters[k].storeState (*roles[k].first, *roles[k].second);
    }

    /** Runs in[0..n) through the series and hands each output to emit (sample index, value) in order. */
    template <typename Emit>
    void process (const Float2* in, int n, Emit&& emit) noexcept
    {
        constexpr int depth = static_cast<int> (count) - 1;
        int i = 0;
        for (; i < std::min (depth, n); ++i) // filling: only the first filters have samples
            step<false> (in, n, i, emit, std::make_index_sequence<count>());
        for (; i < n; ++i)
            step<true> (in, n, i, emit, std::make_index_sequence<count>());
        for (; i < n + depth; ++i) // draining: only the last filters have samples left
            step<false> (in, n, i, emit, std::make_index_sequence<count>());
    }

private:
    template <size_t... k>
    static std::array<StereoBiquad, count> load (const Roles& r, std::index_sequence<k...>) noexcept
    {
        return { StereoBiquad (*r[k].first, *r[k].second)... };
    }

    /** Step i: filter k, last first, works on sample i - k. */
    template <bool allBusy, typename Emit, size_t... k>
    [[gnu::always_inline]] void step (const Float2* in, int n, int i, Emit& emit, std::index_sequence<k...>) noexcept
    {
        (stage<count - 1 - k, allBusy> (in, n, i, emit), ...);
    }

    template <size_t k, bool allBusy, typename Emit>
    [[gnu::always_inline]] void stage (const Float2* in, int n, int i, Emit& emit) noexcept
    {
        const int sample = i - static_cast<int> (k);
        if (! allBusy && (sample < 0 || sample >= n))
            return;
        const Float2 y = filters[k].process (k == 0 ? in[sample] : waiting[k]);
        if constexpr (k + 1 == count)
            emit (sample, y);
        else
            waiting[k + 1] = y;
    }

    Roles roles;
    std::array<StereoBiquad, count> filters;
    Float2 waiting[count] {}; ///< waiting[k]: the sample filter k takes next
};

/** std::isfinite in a form loops vectorise: x - x is 0 for every finite x and NaN otherwise. */
inline bool isFinite (float x) noexcept { return x - x == 0.0f; }

/** sanitizeSample in a form loops vectorise; the same results. */
inline float sanitized (float x) noexcept
{
    const float clamped = x < -sampleLimit ? -sampleLimit : (x > sampleLimit ? sampleLimit : x);
    return isFinite (x) ? clamped : 0.0f;
}

/** Mean power of a stereo pair, (L^2 + R^2) / 2. */
inline float meanPower (Float2 x) noexcept { return (x[1] * x[1] + x[0] * x[0]) * 0.5f; }

/** Linear gains of n <= Segment::capacity gains in dB, the power in vector form: 10^(dB / 20),
    exactly 1 at 0 dB and 0 at or below -100 dB. */
void dbToGains (const float* db, float* gain, int n) noexcept;

// Beyond these ratios a clamp downstream of the logarithm saturates whatever the logarithm's
// last bits, so the logarithm's value is not used; each sits a few hundredths of a dB inside the edge.
constexpr float deEssBandQuiet = 0.99e-4f;  // 10 log10 < -40.04 dB: level term 0
constexpr float deEssRatioLow = 0.175f;     // 10 log10 < -7.56 dB: ratio term 0
constexpr float harshRatioLow = 0.0395f;    // 10 log10 < -14.03 dB: ratio factor 0
constexpr float harshRatioHigh = 0.635f;    // 10 log10 > -1.97 dB: ratio factor 1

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

void dbToGains (const float* db, float* gain, int n) noexcept
{
    float exponent[Segment::capacity];
    for (int j = 0; j < n; ++j)
        exponent[j] = db[j] / 20.0f;
    vectormath::exp10 (exponent, gain, n);
    for (int j = 0; j < n; ++j)
        gain[j] = db[j] > silentDb ? (db[j] == 0.0f ? 1.0f : gain[j]) : 0.0f;
}

// The passes below each run one part of the per-sample algorithm over a whole segment. They
// alternate between loops that carry state from sample to sample (glides, followers, filters;
// state is copied into locals for the loop and stored back after it) and loops without carried
// state; the logarithms, powers and tanh of the latter run over the whole segment at once in
// vector form (within a few units in the last place of the scalar functions). They are inlined
// into processSegment, which is built once per instruction set.
#define TAVRIN_TONE_PASS [[gnu::always_inline]] inline

/** Control and mode-weight glides; the filters are designed after the glides of the segment's first
    sample when a design is due. A settled non-zero control is left as it is (its glide adds exactly 0);
    zeros glide, so that the sign of a zero comes out as the glide gives it. Settled weights are left
    alone likewise. */
TAVRIN_TONE_PASS void glideControls (ToneStage& t, VocalChain& chain, Segment& s) noexcept
{
    const int k = clampVocalMode (chain.mode);
    const float c = t.controlGlide;
    const float plessaTarget = t.plessaTarget, bodyTarget = t.bodyTarget, airTarget = t.airTarget;
    const float detailTarget = t.detailTarget, smoothTarget = t.smoothTarget;
    float plessa = t.plessaCurrent, body = t.bodyCurrent, air = t.airCurrent, detail = t.detailCurrent, smooth = t.smoothCurrent;
    auto weights = t.modeWeights;

    const auto settled = [] (float current, float target) { return current == target && current != 0.0f; };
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
        std::fill_n (s.plessa, s.n, plessa);
        std::fill_n (s.air, s.n, air);
        std::fill_n (s.detail, s.n, detail);
        std::fill_n (s.smooth, s.n, smooth);
        t.designCounter = (t.designCounter + s.n) % designInterval;
        return;
    }

    for (int j = 0; j < s.n; ++j)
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
    t.designCounter = (t.designCounter + s.n) % designInterval;
}

/** Input high-pass and level follower; the level in dB, the level fade and the expander's target gain. */
TAVRIN_TONE_PASS void followLevel (ToneStage& t, Segment& s, const float* left, const float* right) noexcept
{
    {
        for (int j = 0; j < s.n; ++j)
            s.highPassed[j] = Float2 { sanitized (left[j]), sanitized (right[j]) };

        StereoBiquad highPass (t.contour[0].highPass, t.contour[1].highPass);
        float energy = t.levelEnergy;
        for (int j = 0; j < s.n; ++j)
        {
            const Float2 y = highPass.process (s.highPassed[j]);
            s.highPassed[j] = y;
            const float power = meanPower (y);
            s.power[j] = power;
            follow (energy, power, t.detectorAttack, t.detectorRelease);
            s.levelEnergy[j] = energy;
        }
        highPass.storeState (t.contour[0].highPass, t.contour[1].highPass);
        t.levelEnergy = energy;
    }

    for (int j = 0; j < s.n; ++j)
        s.levelDb[j] = std::max (s.levelEnergy[j], energyFloor);
    vectormath::log10 (s.levelDb, s.levelDb, s.n);

    float expanderDb[Segment::capacity];
    for (int j = 0; j < s.n; ++j)
    {
        const float levelDb = 10.0f * s.levelDb[j];
        s.levelDb[j] = levelDb;
        s.levelFade[j] = clampf ((levelDb - quietDb) / levelFadeRangeDb, 0.0f, 1.0f);
        expanderDb[j] = clampf ((levelDb - expanderKneeDb) * expanderSlope, expanderFloorDb, 0.0f) * s.plessa[j];
    }
    dbToGains (expanderDb, s.expanderTarget, s.n);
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
        s.rideLevelDb[j] = std::max (s.rideEnergy[j], energyFloor);
    vectormath::log10 (s.rideLevelDb, s.rideLevelDb, s.n);

    float rideDb = t.rideDb;
    for (int j = 0; j < s.n; ++j)
    {
        const float ride = s.rideOpen[j] ? clampf ((10.0f * s.rideLevelDb[j] - s.levelDb[j]) * rideShare, -rideLimitDb, rideLimitDb)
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
        finite = finite && isFinite (s.power[j]) && isFinite (s.compressorDb[j]) && isFinite (s.levelDb[j])
                 && isFinite (s.plessa[j]);
    auto& m = t.makeup;
    if (! finite)
    {
        for (int j = 0; j < s.n; ++j)
            s.makeupDb[j] = computeMakeupGain (m, s.power[j], s.compressorDb[j], s.levelDb[j], s.plessa[j]);
        return;
    }

    // The compressed-power factor 10^(gr / 10).
    for (int j = 0; j < s.n; ++j)
        s.makeupFactor[j] = std::min (static_cast<double> (s.compressorDb[j]), 0.0) / 10.0;
    vectormath::exp10 (s.makeupFactor, s.makeupFactor, s.n);
    for (int j = 0; j < s.n; ++j)
        if (s.compressorDb[j] >= 0.0f)
            s.makeupFactor[j] = 1.0; // 10^0 exactly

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
    double quotient[Segment::capacity];
    for (int j = 0; j < s.n; ++j)
        quotient[j] = (s.inputEnergy[j] + makeupEnergyFloor) / (s.compressedEnergy[j] + makeupEnergyFloor);
    vectormath::log10 (quotient, s.ratio, s.n);
    for (int j = 0; j < s.n; ++j)
    {
        // At or below a ratio of 1 the logarithm is 0 or negative and clamps to 0.
        s.ratio[j] = quotient[j] <= 1.0 ? 0.0 : std::clamp (10.0 * s.ratio[j], 0.0, makeupMaxDb);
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
    float totalDb[Segment::capacity], gain[Segment::capacity];
    for (int j = 0; j < s.n; ++j)
        totalDb[j] = s.makeupDb[j] + s.compressorDb[j] + s.rideDb[j];
    dbToGains (totalDb, gain, s.n);
    for (int j = 0; j < s.n; ++j)
        s.gained[j] = s.highPassed[j] * (gain[j] * s.expanderGain[j]);
}

/** The detection bands of the gained signal and their followers: the de-esser's band and the full
    band, the sheen's band (left in s.band) and the harshness band. The three are independent and
    share one loop, so that their sample-to-sample chains overlap; each band's filters run in series
    as StereoCascade runs them. */
TAVRIN_TONE_PASS void followBands (ToneStage& t, Segment& s) noexcept
{
    StereoBiquad detector (t.deEssDetector[0], t.deEssDetector[1]);
    StereoBiquad sheenHigh (t.sheen[0].bandHighPass, t.sheen[1].bandHighPass);
    StereoBiquad sheenLow (t.sheen[0].bandLowPass, t.sheen[1].bandLowPass);
    StereoBiquad harshHigh (t.harsh[0].bandHighPass, t.harsh[1].bandHighPass);
    StereoBiquad harshLow (t.harsh[0].bandLowPass, t.harsh[1].bandLowPass);
    float sibilance = t.sibilanceEnergy, full = t.fullEnergy, sheenEnergy = t.sheenEnergy, harshEnergy = t.harshEnergy;
    for (int j = 0; j < s.n; ++j)
    {
        const Float2 g = s.gained[j];
        follow (sibilance, meanPower (detector.process (g)), t.sibilanceAttack, t.sibilanceRelease);
        follow (full, meanPower (g), t.sibilanceAttack, t.sibilanceRelease);
        s.sibilanceEnergy[j] = sibilance;
        s.fullEnergy[j] = full;

        const Float2 b = sheenLow.process (sheenHigh.process (g));
        s.band[j] = b;
        follow (sheenEnergy, meanPower (b), t.detectorAttack, t.detectorRelease);
        s.sheenEnergy[j] = sheenEnergy;

        follow (harshEnergy, meanPower (harshLow.process (harshHigh.process (g))), t.detectorAttack, t.detectorRelease);
        s.harshEnergy[j] = harshEnergy;
    }
    detector.storeState (t.deEssDetector[0], t.deEssDetector[1]);
    sheenHigh.storeState (t.sheen[0].bandHighPass, t.sheen[1].bandHighPass);
    sheenLow.storeState (t.sheen[0].bandLowPass, t.sheen[1].bandLowPass);
    harshHigh.storeState (t.harsh[0].bandHighPass, t.harsh[1].bandHighPass);
    harshLow.storeState (t.harsh[0].bandLowPass, t.harsh[1].bandLowPass);
    t.sibilanceEnergy = sibilance;
    t.fullEnergy = full;
    t.sheenEnergy = sheenEnergy;
    t.harshEnergy = harshEnergy;
}

/** The de-esser: its depth from its band's level and the band's share of the full band, and the
    gain of the dynamic shelf; and the dynamics activity. */
TAVRIN_TONE_PASS void deEss (ToneStage& t, Segment& s) noexcept
{
    float band[Segment::capacity], ratio[Segment::capacity], bandLog[Segment::capacity], ratioLog[Segment::capacity];
    for (int j = 0; j < s.n; ++j)
    {
        band[j] = s.sibilanceEnergy[j] + energyFloor;
        ratio[j] = band[j] / (s.fullEnergy[j] + energyFloor);
    }
    vectormath::log10 (band, bandLog, s.n);
    vectormath::log10 (ratio, ratioLog, s.n);
    for (int j = 0; j < s.n; ++j)
    {
        float depth = 0.0f;
        if (ratio[j] >= deEssRatioLow && band[j] >= deEssBandQuiet)
        {
            const float levelTerm = deEssLevelShare * std::max (10.0f * bandLog[j] + deEssLevelOffsetDb, 0.0f);
            const float ratioTerm = deEssRatioShare * std::max (10.0f * ratioLog[j] + deEssRatioOffsetDb, 0.0f);
            depth = clampf (std::min (levelTerm, ratioTerm), 0.0f, deEssMaxDepthDb);
        }
        s.deEssDepth[j] = depth;
    }

    // The shelf's gain; beside it the dynamics activity for the display, compressor and de-esser
    // reduction over 18 dB.
    float deEssDb = t.deEssDb, activity = t.activity;
    for (int j = 0; j < s.n; ++j)
    {
        const float target = -(0.45f * s.plessa[j] + 0.35f + 0.2f * s.air[j]) * s.deEssDepth[j];
        glide (deEssDb, target, target < deEssDb ? t.sibilanceAttack : t.sibilanceRelease);
        s.deEssDb[j] = deEssDb;
        glide (activity, clampf ((-s.compressorDb[j] - deEssDb) / activityRangeDb, 0.0f, 1.0f), t.activityGlide);
    }
    t.deEssDb = deEssDb;
    t.activity = activity;
}

/** The sheen: from its detection band (in s.band) and follower, the drive, the saturation, its
    amount (ducked by the de-esser) and the output band. Leaves the sheen's output in s.band. */
TAVRIN_TONE_PASS void addSheen (ToneStage& t, Segment& s) noexcept
{
    for (int j = 0; j < s.n; ++j)
        s.drive[j] = clampf (sheenRms / std::sqrt (s.sheenEnergy[j] + sheenEnergyOffset), 1.0f, sheenMaxDrive);

    {
        Float2 u[Segment::capacity], th[Segment::capacity];
        float duckDb[Segment::capacity], duck[Segment::capacity];
        for (int j = 0; j < s.n; ++j)
        {
            u[j] = s.band[j] * s.drive[j];
            duckDb[j] = sheenDuckShare * s.deEssDb[j];
        }
        // Vector types alias their element type, so the pairs read as 2 n floats.
        vectormath::tanh (reinterpret_cast<const float*> (u), reinterpret_cast<float*> (th), 2 * s.n);
        dbToGains (duckDb, duck, s.n);
        for (int j = 0; j < s.n; ++j)
        {
            const float v = s.drive[j];
            s.band[j] = (sheenEven * (th[j] * th[j]) + sheenOdd * (th[j] - u[j])) / v;
            s.drive[j] = (0.7f * s.plessa[j] + 3.0f * s.detail[j]) * s.levelFade[j] * duck[j]; // now the amount N
        }
    }

    StereoCascade<2> out ({ { { &t.sheen[0].outHighPass, &t.sheen[1].outHighPass },
                              { &t.sheen[0].outLowPass, &t.sheen[1].outLowPass } } });
    out.process (s.band, s.n, [&s] (int j, Float2 y) { s.band[j] = y * s.drive[j]; });
}

/** Harshness control: from its band's follower, the band's share of the full band and the level,
    the gain of the dynamic cut. */
TAVRIN_TONE_PASS void controlHarshness (ToneStage& t, Segment& s) noexcept
{
    float ratio[Segment::capacity], ratioLog[Segment::capacity];
    for (int j = 0; j < s.n; ++j)
        ratio[j] = (s.harshEnergy[j] + energyFloor) / (s.fullEnergy[j] + energyFloor);
    vectormath::log10 (ratio, ratioLog, s.n);
    for (int j = 0; j < s.n; ++j)
    {
        // With SMOOTH or the level factor at 0 the harshness target is -0 whatever the ratio factor (0 to 1).
        const float levelFactor = clampf ((s.levelDb[j] + harshLevelOffsetDb) / harshLevelRangeDb, 0.0f, 1.0f);
        float ratioFactor = 0.0f;
        if (s.smooth[j] != 0.0f && levelFactor != 0.0f)
        {
            if (ratio[j] > harshRatioHigh)
                ratioFactor = 1.0f;
            else if (ratio[j] >= harshRatioLow)
                ratioFactor = clampf ((10.0f * ratioLog[j] + harshRatioOffsetDb) / harshRatioRangeDb, 0.0f, 1.0f);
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
TAVRIN_TONE_PASS void shapeContour (ToneStage& t, Segment& s, float* left, float* right) noexcept
{
    auto& l = t.contour[0];
    auto& r = t.contour[1];
    StereoCascade<6> contour ({ { { &l.bodyPeak, &r.bodyPeak },
                                  { &l.lowMidDip, &r.lowMidDip },
                                  { &l.presencePeak, &r.presencePeak },
                                  { &l.airShelf, &r.airShelf },
                                  { &t.deHarshPeak[0], &t.deHarshPeak[1] },
                                  { &t.deEssShelf[0], &t.deEssShelf[1] } } });
    contour.process (s.gained, s.n, [&s] (int j, Float2 y) { s.band[j] = y + s.band[j]; });
    for (int j = 0; j < s.n; ++j)
    {
        left[j] = sanitized (s.band[j][0]);
        right[j] = sanitized (s.band[j][1]);
    }
}

#undef TAVRIN_TONE_PASS

/** The per-sample algorithm over n samples that share one set of filter coefficients, pass by pass. */
// Built twice, for AVX (three-operand encodings: fewer register copies) and for the baseline, and
// chosen at load time. AVX brings no fused multiply-add, so both builds round exactly alike; the
// vector maths' form is chosen once at load too (VectorMath.h), so one machine always gives the same bits.
__attribute__ ((target_clones ("avx", "default")))
void processSegment (ToneStage& t, VocalChain& chain, float* left, float* right, int n) noexcept
{
    Segment s;
    s.n = n;
    glideControls (t, chain, s);
    followLevel (t, s, left, right);
    rideAndExpand (t, chain, s);
    compressAndMakeUp (t, s);
    applyGain (s);
    followBands (t, s);
    deEss (t, s);
    addSheen (t, s);
    controlHarshness (t, s);
    shapeContour (t, s, left, right);
}
} // namespace

void ToneStage::process (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept
{
    if (block.getNumChannels() < 2)
        return;

    float* left = block.getChannelPointer (0);
    float* right = block.getChannelPointer (1);
    const auto numSamples = block.getNumSamples();

    // Segments end where the next design is due, so each runs on one set of coefficients.
    for (size_t start = 0; start < numSamples;)
    {
        const auto n = std::min (numSamples - start, static_cast<size_t> (designInterval - designCounter));
        processSegment (*this, chain, left + start, right + start, static_cast<int> (n));
        start += n;
    }
}

} // namespace tavrin
