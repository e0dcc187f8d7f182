#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tavrin
{

/** The About page over the whole editor: logo, control help and the maker's links. */
class AboutPage : public juce::Component
{
public:
    AboutPage();
    ~AboutPage() override;

    /** Asks the owner to close the page. */
    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPage)
};

} // namespace tavrin
