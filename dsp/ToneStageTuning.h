#pragma once

// The tone stage's tuning: every level, share and limit its per-sample algorithm uses, in the
// order the algorithm uses them. The stage and the references its tests hold it to read them
// from here, so a retuned figure reaches all of them at once.

namespace tavrin::toneTuning
{

constexpr int designInterval = 64;          ///< oversampled samples between filter designs
constexpr float modeWeightFloor = 1e-7f;    ///< a fading mode weight below this becomes exactly 0
constexpr float energyFloor = 1e-12f;       ///< under every logarithm
constexpr float silentDb = -100.0f;         ///< a gain at or below this converts to 0

// Level, ride gate and ride gain.
constexpr float quietDb = -48.0f;           ///< ride gate, level fade and make-up hold
constexpr double rideHoldSeconds = 0.6;     ///< quiet time before the ride gate closes
constexpr float levelFadeRangeDb = 12.0f;   ///< level fade from -48 to -36 dB
constexpr float rideShare = 0.32f;          ///< share of the distance to the slow level the ride makes up
constexpr float rideLimitDb = 2.0f;         ///< largest ride, up or down, per unit of PLESSA

// Downward expander.
constexpr float expanderKneeDb = -55.0f;
constexpr float expanderSlope = 0.75f;      ///< dB of cut per dB below the knee
constexpr float expanderFloorDb = -18.0f;

// Compressor: threshold -18 - 8 P dB, ratio 1 + 3 P, an 8 dB quadratic knee.
constexpr float thresholdDb = -18.0f;
constexpr float thresholdPerPlessaDb = 8.0f;
constexpr float ratioPerPlessa = 3.0f;
constexpr float kneeHalfWidthDb = 4.0f;
constexpr float kneeScale = 0.0625f;        ///< 1 / (2 * 8 dB knee)

// De-esser.
constexpr float deEssLevelOffsetDb = 40.0f; ///< the band counts above -40 dB
constexpr float deEssLevelShare = 0.6f;
constexpr float deEssRatioOffsetDb = 7.5f;  ///< the band counts within 7.5 dB of the full band
constexpr float deEssRatioShare = 1.1f;
constexpr float deEssMaxDepthDb = 9.0f;
constexpr float deEssPlessaShare = 0.45f;   ///< cut per dB of depth: 0.45 P + 0.35 + 0.2 AIR
constexpr float deEssBaseShare = 0.35f;
constexpr float deEssAirShare = 0.2f;

// Harmonic sheen.
constexpr float sheenRms = 0.28f;           ///< the band is driven up towards this rms
constexpr float sheenEnergyOffset = 2.5e-5f;
constexpr float sheenMaxDrive = 16.0f;
constexpr float sheenDuckShare = 1.5f;      ///< ducked by 1.5 times the de-esser's cut in dB
constexpr float sheenEven = 0.65f;          ///< share of the squared product
constexpr float sheenOdd = 0.45f;           ///< share of tanh (u) - u
constexpr float sheenPlessaShare = 0.7f;    ///< amount 0.7 P + 3 DETAIL
constexpr float sheenDetailShare = 3.0f;

// Harshness control.
constexpr float harshMaxCutDb = 7.0f;
constexpr float harshRatioOffsetDb = 14.0f; ///< the cut grows from 14 dB under the full band...
constexpr float harshRatioRangeDb = 12.0f;  ///< ...to 2 dB under it
constexpr float harshLevelOffsetDb = 50.0f; ///< and with the level from -50 dB...
constexpr float harshLevelRangeDb = 15.0f;  ///< ...to -35 dB

constexpr float activityRangeDb = 18.0f;    ///< compressor and de-esser cut that reads as full activity

// Make-up gain (double precision).
constexpr double makeupLevelFadeDb = 60.0;  ///< the make-up fades out between -48 and -60 dB
constexpr double makeupFadeRangeDb = 12.0;
constexpr double makeupMaxDb = 18.0;
constexpr double makeupPerAmountDb = 3.0;
constexpr double makeupEnergyFloor = 1e-12;

// Beyond these ratios a clamp downstream of the logarithm saturates whatever the logarithm's
// last bits, so the logarithm's value is not used; each sits a few hundredths of a dB inside the edge.
constexpr float deEssBandQuiet = 0.99e-4f;  ///< 10 log10 < -40.04 dB: level term 0
constexpr float deEssRatioLow = 0.175f;     ///< 10 log10 < -7.56 dB: ratio term 0
constexpr float harshRatioLow = 0.0395f;    ///< 10 log10 < -14.03 dB: ratio factor 0
constexpr float harshRatioHigh = 0.635f;    ///< 10 log10 > -1.97 dB: ratio factor 1

} // namespace tavrin::toneTuning
