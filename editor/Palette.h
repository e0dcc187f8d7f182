#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's eight colours (ARGB): cyan-blue gradients, lighter control faces, white foreground. */
namespace tavrin::palette
{

/** Top of the window, About page and tuning card gradients. */
inline const juce::Colour backgroundTop { 0xff24b4db };
/** Bottom of those gradients. */
inline const juce::Colour backgroundBottom { 0xff1482a4 };
/** Top of the knob face and fader thumb gradient. */
inline const juce::Colour controlFaceTop { 0xff2ec0e4 };
/** Bottom of the knob face and fader thumb gradient. */
inline const juce::Colour controlFaceBottom { 0xff188caa };
/** Level meter track, drawn at 65 % opacity. */
inline const juce::Colour meterTrack { 0xff0f637d };
/** Texts, icons, arcs, rules and meter fill, mostly with an alpha of their own. */
inline const juce::Colour foreground { 0xffffffff };
/** Value texts under the controls and help lines. */
inline const juce::Colour foregroundSoft { 0xd8ffffff };
/** The voice line's gradient. */
inline const juce::Colour voiceLineColour { 0xffffffff };

} // namespace tavrin::palette
