#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tavrin
{

/** The full-window About page: product, maker and version, what the processor does, how its
    controls are grouped, help lines, the notices line and the logo; BACK and two web links. */
class AboutPage : public juce::Component
{
public:
    /** The maker's web site, opened by the website button. */
    static constexpr const char* websiteAddress = "https://dravolin.example";
    /** The user's account page on that site, opened by the account button. */
    static constexpr const char* accountAddress = "https://dravolin.example/dashboard";
    /** The website button's text. */
    static constexpr const char* websiteLabel = "DRAVOLIN.EXAMPLE";

    AboutPage();
    ~AboutPage() override;

    /** Background gradient, logo, texts and the rule. */
    void paint (juce::Graphics& g) override;
    /** BACK at the top right, the two links at the bottom left. */
    void resized() override;

    /** Asks the owner to close the page; set by the editor, called by BACK only. */
    std::function<void()> onClose;

private:
    juce::TextButton backButton { "BACK" };
    juce::TextButton websiteButton { websiteLabel };
    juce::TextButton accountButton { "YOUR ACCOUNT" };
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPage)
};

} // namespace tavrin
