#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrin
{

/** One of the header's four mode buttons: a plain text button, whose letter the look-and-feel
    draws a little larger than other buttons' texts. */
class ModeButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
};

} // namespace tavrin
