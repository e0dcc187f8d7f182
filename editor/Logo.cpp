/*
 * Turns SVG text into a drawable in two steps, XML first and then the drawing, and returns null
 * when either fails.
 */
#include "editor/Logo.h"

#include "BinaryData.h"

namespace tavrin
{

std::unique_ptr<juce::Drawable> parseLogo (const char* svgText, std::size_t size)
{
    if (svgText == nullptr || size == 0)
        return {};

    // The explicit size means the text needs no terminating zero.
    const auto xml = juce::XmlDocument::parse (juce::String::fromUTF8 (svgText, (int) size));

    if (xml == nullptr)
        return {};

    return juce::Drawable::createFromSVG (*xml);
}

std::unique_ptr<juce::Drawable> createLogo()
{
    return parseLogo (BinaryData::logo_svg, (std::size_t) BinaryData::logo_svgSize);
}

} // namespace tavrin
