#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tavrin
{

/** Number of automatable parameters the processor exposes. */
inline constexpr int numParameters = 14;

/** Parameter identifiers in host order; their index is the host's parameter index. */
inline constexpr std::array<const char*, numParameters> ParameterIds {
    "PLESSA", "BODY", "AIR", "MELODY", "TUNE", "HARMONY", "MIX",
    "MODE", "BYPASS", "KEY", "SCALE", "DETAIL", "HUMANIZE", "SMOOTH"
};

/** Names of the identifiers, for code that reaches one parameter. */
namespace ParameterId
{
inline constexpr const char* plessa = "PLESSA";
inline constexpr const char* body = "BODY";
inline constexpr const char* air = "AIR";
inline constexpr const char* melody = "MELODY";
inline constexpr const char* tune = "TUNE";
inline constexpr const char* harmony = "HARMONY";
inline constexpr const char* mix = "MIX";
inline constexpr const char* mode = "MODE";
inline constexpr const char* bypass = "BYPASS";
inline constexpr const char* key = "KEY";
inline constexpr const char* scale = "SCALE";
inline constexpr const char* detail = "DETAIL";
inline constexpr const char* humanize = "HUMANIZE";
inline constexpr const char* smooth = "SMOOTH";
} // namespace ParameterId

/** The four vocal modes; also the MODE choices and the program names. */
inline constexpr std::array<const char*, 4> vocalModeNames { "Smooth Lift", "Vocal Glow", "Body Punch", "Air Max" };

/** Key choices, pitch class 0 (C) first. */
inline constexpr std::array<const char*, 12> keyNames { "C", "C#", "D", "D#", "E", "F",
                                                        "F#", "G", "G#", "A", "A#", "B" };

/** Scale choices, in scale-type order. */
inline constexpr std::array<const char*, 5> scaleNames { "Chromatic", "Major", "Natural Minor", "Dorian",
                                                         "Minor Pentatonic" };

/** Version hint every parameter is created with. */
inline constexpr int parameterVersionHint = 1;

/** Builds the fourteen parameters in host order; the caller (the parameter tree) owns them. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace tavrin
