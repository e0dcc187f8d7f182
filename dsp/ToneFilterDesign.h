#pragma once

#include "dsp/Biquad.h"

namespace tavrin
{

class VocalChain;

/** The five filters of one channel's audio path, in series order. */
struct ContourFilters
{
    Biquad highPass;     ///< input high-pass at the mode's f_hp
    Biquad bodyPeak;     ///< 180 Hz peak: PLESSA's body share plus BODY
    Biquad lowMidDip;    ///< 380 Hz cut scaled by PLESSA
    Biquad presencePeak; ///< presence peak at the mode's f_presence
    Biquad airShelf;     ///< 10 kHz high shelf: PLESSA's air share plus AIR
};

/** One channel's sheen filters: the detection band, then the band the saturation is kept to. */
struct SheenFilters
{
    Biquad bandHighPass; ///< 1400 Hz
    Biquad bandLowPass;  ///< 6000 Hz
    Biquad outHighPass;  ///< 2700 Hz
    Biquad outLowPass;   ///< min(0.42 fs, 14500 Hz)
};

/** One channel's harshness detection band, 2200 to 6000 Hz. */
struct HarshFilters
{
    Biquad bandHighPass; ///< 2200 Hz
    Biquad bandLowPass;  ///< 6000 Hz
};

/** What the tone filters' coefficients were last designed from. A role whose inputs have not
    changed keeps its coefficients instead of being designed again (the same inputs give the same
    coefficients); NaN, the start, matches nothing. */
struct ToneDesignInputs
{
    static constexpr float none = __builtin_nanf ("");

    double oversampledRate = __builtin_nan ("");
    double sampleRate = __builtin_nan ("");
    float highPassHz = none, bodyDb = none, lowMidDb = none, presenceHz = none, presenceDb = none;
    float airDb = none, deEssHz = none, deEssDb = none, deHarshDb = none;
};

/** Writes the coefficients of all 28 tone filters from the mode weights, the smoothed
    PLESSA, BODY and AIR, the dynamic de-ess and de-harsh gains and the chain's rates, designing
    only the roles whose inputs changed since the stage's designedFrom. Filter states are left untouched. */
void designToneFilters (VocalChain& chain) noexcept;

} // namespace tavrin
