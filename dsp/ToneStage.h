#pragma once

#include "dsp/Biquad.h"
#include "dsp/ControlLaws.h"
#include "dsp/ToneFilterDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace tavrin
{

class VocalChain;

/** State of the make-up gain that gives back the compressor's long-term reduction (double precision). */
struct MakeupGain
{
    double inputEnergy = 0.0;        ///< slow mean power of the high-passed input
    double compressedEnergy = 0.0;   ///< the same power after the compressor's gain
    double ratioDb = 0.0;            ///< smoothed reduction estimate, 0..18 dB
    double energyCoefficient = 0.0;  ///< 0.8 s power average
    double attackCoefficient = 0.0;  ///< 0.12 s, ratioDb rising
    double releaseCoefficient = 0.0; ///< 0.25 s, ratioDb falling
    int32_t holdCounter = 0;         ///< quiet samples counted, up to holdLength
    int32_t holdLength = 1;          ///< 0.75 s of quiet at the oversampled rate
};

/** The builds of the stage's per-sample work: one for every x86-64 processor, one for those with
    AVX2 and fused multiply-adds. Each is held to the exact per-sample algorithm within -110 dBFS. */
enum class ToneStageBuild
{
    baseline,
    avx2Fma,
};

/** True where this processor can run the build (the baseline everywhere). */
bool toneStageBuildAvailable (ToneStageBuild build) noexcept;

/** The build the stage runs here: the widest this processor has, chosen once as the library loads. */
ToneStageBuild chosenToneStageBuild() noexcept;

/** Make-up gain in dB for one oversampled sample; clears its state and gives 0 on non-finite input. */
float computeMakeupGain (MakeupGain& state, float energy, float compressorDb, float levelDb, float amount) noexcept;

/** The vocal's finish at four times the sample rate: ride, expander, compressor and make-up,
    de-esser, harmonic sheen, harshness control and the contour filters. */
struct ToneStage
{
    /** Clears every filter and detector, snaps the controls to their targets and the mode weights
        one-hot at mode. The caller redesigns the filters afterwards. */
    void reset (int mode) noexcept;

    /** Processes the oversampled two-channel block in place; redesigns the filters every 64 samples. */
    void process (VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept;

    /** The same with a given build, for tests that hold each build to the exact algorithm; a build
        this processor lacks runs as the baseline. */
    void process (VocalChain& chain, juce::dsp::AudioBlock<float>& block, ToneStageBuild build) noexcept;

    // The 28 tone filters; index 0 is the left channel, 1 the right.
    std::array<ContourFilters, 2> contour;  ///< high-pass, body, low-mid, presence, air
    std::array<Biquad, 2> deEssShelf;       ///< dynamic high shelf that de-esses
    std::array<Biquad, 2> deEssDetector;    ///< high-pass feeding the sibilance detector
    std::array<Biquad, 2> deHarshPeak;      ///< dynamic cut at 3400 Hz
    std::array<SheenFilters, 2> sheen;      ///< sheen detection band and output band
    std::array<HarshFilters, 2> harsh;      ///< harshness detection band

    // Controls, 0..1.
    float plessaTarget = 0.52f;  ///< PLESSA as handed over
    float bodyTarget = 0.46f;    ///< BODY as handed over
    float airTarget = 0.5f;      ///< AIR as handed over
    float plessaCurrent = 0.52f; ///< smoothed PLESSA
    float bodyCurrent = 0.46f;   ///< smoothed BODY
    float airCurrent = 0.5f;     ///< smoothed AIR
    float detailTarget = 0.0f;   ///< DETAIL as stored by the processor
    float smoothTarget = 0.0f;   ///< SMOOTH as stored by the processor
    float detailCurrent = 0.0f;  ///< smoothed DETAIL
    float smoothCurrent = 0.0f;  ///< smoothed SMOOTH

    // One-pole coefficients at the oversampled rate, set by the chain's prepare.
    float controlGlide = 0.001f;    ///< 15 ms: controls and mode weights
    float detectorAttack = 0.0f;    ///< 8 ms
    float detectorRelease = 0.0f;   ///< 120 ms
    float compressorAttack = 0.0f;  ///< 3 ms
    float compressorRelease = 0.0f; ///< 100 ms
    float sibilanceAttack = 0.0f;   ///< 1 ms
    float sibilanceRelease = 0.0f;  ///< 60 ms
    float expanderOpen = 0.0f;      ///< 1 ms
    float expanderClose = 0.0f;     ///< 140 ms
    float activityGlide = 0.0f;     ///< 50 ms

    // Detectors and gains.
    float levelEnergy = 0.0f;     ///< mean power of the high-passed input
    float sibilanceEnergy = 0.0f; ///< mean power of the de-ess detector band
    float fullEnergy = 0.0f;      ///< mean power of the gained full band
    float compressorDb = 0.0f;    ///< compressor gain, 0 or below
    float deEssDb = 0.0f;         ///< de-esser gain, 0 or below; gain of deEssShelf
    float expanderGain = 1.0f;    ///< downward expander gain, linear
    float activity = 0.0f;        ///< dynamics activity 0..1, published by the processor
    float sheenEnergy = 0.0f;     ///< mean power of the sheen detection band
    float harshEnergy = 0.0f;     ///< mean power of the harshness band
    float deHarshDb = 0.0f;       ///< harshness gain, 0 or below; gain of deHarshPeak
    float rideEnergy = 0.0f;      ///< slow energy of the ride gain
    float rideDb = 0.0f;          ///< ride gain, -2..+2 dB

    // Ride coefficients.
    float rideEnergyRise = 0.0f; ///< 350 ms
    float rideEnergyFall = 0.0f; ///< 1.2 s
    float rideGainFall = 0.0f;   ///< 80 ms
    float rideGainRise = 0.0f;   ///< 300 ms

    int32_t rideHoldCounter = 0; ///< consecutive quiet samples of the ride gate
    bool rideGateOpen = false;   ///< the ride follows the level only while open

    std::array<float, numVocalModes> modeWeights { 0.0f, 1.0f, 0.0f, 0.0f }; ///< contour share of each mode
    int32_t designCounter = 0;   ///< 0..63; the filters are redesigned when it is 0
    MakeupGain makeup;           ///< state of computeMakeupGain
    ToneDesignInputs designedFrom; ///< what the filters were last designed from
};

} // namespace tavrin
