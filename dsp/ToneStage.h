#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>

namespace tavrin
{

class VocalChain;

/** State of the make-up gain that gives back the compressor's long-term reduction. */
struct MakeupGain
{
    double inputEnergy = 0.0;
    double compressedEnergy = 0.0;
    double ratioDb = 0.0;
    double energyCoefficient = 0.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    int32_t holdCounter = 0;
    int32_t holdLength = 1;
};

/** Placeholder for the finish stage at four times the sample rate: passes audio through. */
struct ToneStage
{
    /** Clears signal state and snaps every smoothed value to its target, mode weights one-hot at mode. */
    void reset (int mode) noexcept;

    /** Processes the oversampled two-channel block in place. */
    void process (const VocalChain& chain, juce::dsp::AudioBlock<float>& block) noexcept;

    float plessaTarget = 0.52f, bodyTarget = 0.46f, airTarget = 0.5f;
    float plessaCurrent = 0.52f, bodyCurrent = 0.46f, airCurrent = 0.5f;
    float detailTarget = 0.0f, smoothTarget = 0.0f;
    float detailCurrent = 0.0f, smoothCurrent = 0.0f;

    float controlGlide = 0.001f, detectorAttack = 0.0f, detectorRelease = 0.0f;
    float compressorAttack = 0.0f, compressorRelease = 0.0f;
    float sibilanceAttack = 0.0f, sibilanceRelease = 0.0f;
    float expanderOpen = 0.0f, expanderClose = 0.0f, activityGlide = 0.0f;
    float rideEnergyRise = 0.0f, rideEnergyFall = 0.0f, rideGainFall = 0.0f, rideGainRise = 0.0f;

    float activity = 0.0f;
    std::array<float, 4> modeWeights { 0.0f, 1.0f, 0.0f, 0.0f };
    MakeupGain makeup;
};

/** Computes every tone filter's coefficients from the chain's rates and tone controls. */
void designToneFilters (VocalChain& chain) noexcept;

} // namespace tavrin
