// The editor tests' entry point: JUCE's GUI is set up (on the main thread, which
// becomes the message thread) only when tests run, so listing them needs no display.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Counted as a standalone program, JUCE sets Xlib up for threads and installs its X error
        // handlers, as in the deliverable; otherwise Xlib's default handler ends the program on the
        // first harmless error (a window property missing on a display without a window manager).
        juce::JUCEApplicationBase::createInstance = &noApplication;
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment());
    return RUN_ALL_TESTS();
}
