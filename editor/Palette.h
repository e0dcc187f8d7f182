#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every colour the editor draws with (ARGB). The eight palette colours first: cyan-blue gradients,
    lighter control faces, white foreground; then the translucent shades and highlights laid over
    them, and the look-and-feel's colours for toggled buttons. */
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

/** The rule along the window's top edge. */
inline const juce::Colour topRule { 0x35ffffff };
/** A fader's track and the drop shadow under its thumb. */
inline const juce::Colour faderShade { 0x35000000 };
/** The drop shadow under a knob. */
inline const juce::Colour knobShadow { 0x40000000 };
/** Top and bottom of the gloss over a knob face or fader thumb, and of its outline. */
inline const juce::Colour glossTop { 0x55ffffff };
inline const juce::Colour glossBottom { 0x25000000 };
/** The tuning card's dimming of the window, drawn at 16 % opacity. */
inline const juce::Colour dim { 0xff000000 };
/** A colour that draws nothing (the mode buttons' own button colour, which the look ignores). */
inline const juce::Colour transparent { 0x00000000 };

/** Top and bottom of a toggled button. */
inline const juce::Colour buttonOnTop { 0xff3cd4f6 };
inline const juce::Colour buttonOnBottom { 0xff20a4c5 };
/** A button's drop shadow, its top highlight line, a toggled button's outline and the LED's glow. */
inline const juce::Colour buttonShadow { 0x30000000 };
inline const juce::Colour buttonHighlight { 0x45ffffff };
inline const juce::Colour buttonOnOutline { 0x70ffffff };
inline const juce::Colour ledGlow { 0x50ffffff };

/** The outline that marks the control or button holding the keyboard focus. */
inline const juce::Colour focusMark = foreground.withAlpha (0.6f);

} // namespace tavrin::palette
