#pragma once

#include "dsp/ControlLaws.h"
#include "processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tavrin
{

// The modes (numVocalModes of them) are also the factory programs, named by vocalModeNames.
static_assert (vocalModeNames.size() == numVocalModes, "one name per mode");

/** Number of parameters a program writes. */
constexpr int numModePresetParameters = 9;

/** Mode of a new processor, and the program read from a MODE value that is not finite: "Vocal Glow". */
constexpr int defaultVocalMode = 1;

/** Parameters a program writes, in column and writing order; MODE is written after them. */
constexpr std::array<const char*, numModePresetParameters> modePresetParameterIds {
    "BODY", "PLESSA", "MELODY", "TUNE", "HARMONY", "AIR", "DETAIL", "HUMANIZE", "SMOOTH"
};

/** The factory programs: one row per mode, values in modePresetParameterIds order. */
constexpr std::array<std::array<float, numModePresetParameters>, numVocalModes> modePresets {{
    //  BODY   PLESSA  MELODY  TUNE   HARMONY  AIR    DETAIL  HUMANIZE SMOOTH
    { { 0.50f, 0.34f,  0.35f,  0.30f, 0.0f,    0.53f, 0.18f,  0.85f,   0.48f } }, // Smooth Lift
    { { 0.46f, 0.52f,  0.75f,  0.65f, 0.0f,    0.58f, 0.35f,  0.45f,   0.25f } }, // Vocal Glow
    { { 0.68f, 0.62f,  0.56f,  0.48f, 0.0f,    0.46f, 0.28f,  0.65f,   0.40f } }, // Body Punch
    { { 0.44f, 0.58f,  0.88f,  0.82f, 0.0f,    0.72f, 0.48f,  0.55f,   0.44f } }, // Air Max
}};

/** Program name of a mode; the index is clamped into 0..3. */
juce::String getVocalModeName (int index);

/** Program number from MODE's raw value: not finite gives 1, otherwise clamped to 0..3 and rounded half away from zero. */
int vocalModeFromRawValue (float rawValue) noexcept;

/** Writes a mode's row and then MODE, each as its own host gesture; an index outside 0..3 does nothing. */
void applyModePreset (juce::AudioProcessorValueTreeState& parameters, int index);

} // namespace tavrin
