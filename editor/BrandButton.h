#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** The header's product-name button: text only, underlined while highlighted or focused, and with
    the focus mark when a key brought the focus. */
class BrandButton : public juce::Button
{
public:
    explicit BrandButton (const juce::String& name);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

} // namespace tavrin
