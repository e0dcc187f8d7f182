#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

namespace tavrin
{

/** The drawable of an SVG text; null when the text is not XML or yields no drawable. */
std::unique_ptr<juce::Drawable> parseLogo (const char* svgText, std::size_t size);

/** The product logo from the embedded "logo.svg"; null if it does not parse. */
std::unique_ptr<juce::Drawable> createLogo();

} // namespace tavrin
