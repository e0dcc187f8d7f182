#pragma once

// The editor test harness: a processor with its editor on the virtual display's desktop, driven by
// real JUCE mouse events through the window's peer, and a recorder of one parameter's gestures.

#include "editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace juce
{
// The Linux message loop's single step (JUCE's own; modal loops, which would offer it publicly,
// are off in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavrin
{

/** What the tests may reach inside the editor: the poll and its display values. */
struct EditorTestAccess
{
    using Editor = TavrinPlessaAudioProcessorEditor;

    /** One tick of the 30 Hz poll, as the timer would call it. */
    static void tick (Editor& editor) { editor.timerCallback(); }
    /** The poll's smoothing steps alone, on the current snapshot. */
    static void smoothDisplayValues (Editor& editor) { editor.smoothDisplayValues(); }

    static SpectrumBands& spectrumSnapshot (Editor& editor) { return editor.spectrumSnapshot; }
    static std::array<float, numSpectrumBands>& smoothedSpectrum (Editor& editor) { return editor.smoothedSpectrum; }
    static float& displayInputLevel (Editor& editor) { return editor.displayInputLevel; }
    static float& displayOutputLevel (Editor& editor) { return editor.displayOutputLevel; }
    static float& displayActivity (Editor& editor) { return editor.displayActivity; }
    static float& animationPhase (Editor& editor) { return editor.animationPhase; }
};

namespace test
{

/** Records the gestures and the values written to one parameter. */
class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterRecorder() override { parameter.removeListener (this); }

    int gestureBegins = 0;
    int gestureEnds = 0;
    /** Every value written, in order. */
    std::vector<float> values;
    /** Values written while no gesture was open. */
    int valuesOutsideGesture = 0;

    bool gestureOpen() const noexcept { return gestureBegins > gestureEnds; }

    void clear()
    {
        gestureBegins = gestureEnds = valuesOutsideGesture = 0;
        values.clear();
    }

private:
    void parameterValueChanged (int, float newValue) override
    {
        values.push_back (newValue);
        if (! gestureOpen())
            ++valuesOutsideGesture;
    }

    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureBegins : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
};

/** Delivers the messages waiting on the message thread (timers, asynchronous updates, X events). */
inline void pumpMessages (int maximum = 1000)
{
    for (int i = 0; i < maximum && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** A processor and its editor in a window of the virtual display. */
class EditorHarness
{
public:
    /** With openNow false the test may set the processor up first and call openEditor itself. */
    explicit EditorHarness (bool openNow = true)
    {
        if (openNow)
            openEditor();
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<TavrinPlessaAudioProcessorEditor*> (processor.createEditor()));
        if (editor != nullptr)
        {
            editor->setTopLeftPosition (40, 40);
            // A top-level window of its own, as a host or the standalone wrapper gives it.
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
            editor->setVisible (true);
        }
    }

    ~EditorHarness()
    {
        editor.reset();
        pumpMessages();
    }

    TavrinPlessaAudioProcessor processor;
    std::unique_ptr<TavrinPlessaAudioProcessorEditor> editor;

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.parameterTree.getParameter (id); }

    /** The editor's child (at any depth) with this component name, or null. */
    juce::Component* find (const juce::String& name) const { return findIn (*editor, name); }

    template <typename Type>
    Type& get (const juce::String& name) const
    {
        auto* component = dynamic_cast<Type*> (find (name));
        if (component == nullptr)
            throw std::runtime_error ("no component " + name.toStdString());
        return *component;
    }

    /** The editor's direct children of one type, bottom to top. */
    template <typename Type>
    std::vector<Type*> childrenOfType() const
    {
        std::vector<Type*> found;
        for (auto* child : editor->getChildren())
            if (auto* typed = dynamic_cast<Type*> (child))
                found.push_back (typed);
        return found;
    }

    void tick() { EditorTestAccess::tick (*editor); }

    // Mouse events through the window's peer, at points in a component's own coordinates.
    static juce::ModifierKeys left() { return juce::ModifierKeys::leftButtonModifier; }
    static juce::ModifierKeys right() { return juce::ModifierKeys::rightButtonModifier; }
    static juce::ModifierKeys shiftLeft() { return juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier; }

    void mouseMove (juce::Component& target, juce::Point<float> local) { send (target, local, {}); }
    void mouseDown (juce::Component& target, juce::Point<float> local, juce::ModifierKeys buttons = left()) { send (target, local, buttons); }
    void mouseDrag (juce::Component& target, juce::Point<float> local, juce::ModifierKeys buttons = left()) { send (target, local, buttons); }
    /** Releases the buttons, keeping any keyboard modifiers of the press. */
    void mouseUp (juce::Component& target, juce::Point<float> local, juce::ModifierKeys buttons = left())
    {
        send (target, local, buttons.withoutMouseButtons());
    }

    /** A press and release at one point, far enough in time from the last one not to count as a double-click. */
    void click (juce::Component& target, juce::Point<float> local, juce::ModifierKeys buttons = left())
    {
        clockMs += 1000;
        mouseDown (target, local, buttons);
        clockMs += 20;
        mouseUp (target, local, buttons);
    }

    /** Two quick presses at one point. */
    void doubleClick (juce::Component& target, juce::Point<float> local, juce::ModifierKeys buttons = left())
    {
        click (target, local, buttons);
        clockMs += 60;
        mouseDown (target, local, buttons);
        clockMs += 20;
        mouseUp (target, local, buttons);
    }

    /** A drag from one point by a vertical distance (negative is upwards), in steps, then release. */
    void drag (juce::Component& target, juce::Point<float> from, float dy, juce::ModifierKeys buttons = left(), int steps = 5)
    {
        clockMs += 1000;
        mouseDown (target, from, buttons);
        for (int i = 1; i <= steps; ++i)
        {
            clockMs += 16;
            mouseDrag (target, from.translated (0.0f, dy * (float) i / (float) steps), buttons);
        }
        clockMs += 16;
        mouseUp (target, from.translated (0.0f, dy), buttons);
    }

    void wheel (juce::Component& target, juce::Point<float> local, float deltaY)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        clockMs += 100;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, toPeer (target, local), clockMs, details);
    }

    /** Gives a component the keyboard focus and sends a key press through the window, as a key on the
        keyboard arrives; returns whether some component used it. */
    bool pressKey (juce::Component& target, const juce::KeyPress& key)
    {
        target.grabKeyboardFocus();
        if (! target.hasKeyboardFocus (false))
            throw std::runtime_error ("no keyboard focus for " + target.getName().toStdString());
        return typeKey (key);
    }

    /** A key on the keyboard, to whatever holds the focus, as the window system delivers it: the key
        goes down, is pressed and comes up again; returns whether some component used the press. */
    bool typeKey (const juce::KeyPress& key)
    {
        peer().handleKeyUpOrDown (true);
        const auto used = peer().handleKeyPress (key);
        peer().handleKeyUpOrDown (false);
        return used;
    }

    juce::ComponentPeer& peer() const { return *editor->getPeer(); }

    /** The editor and its children painted into an image at scale 1. */
    juce::Image snapshot() const { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

private:
    static juce::Component* findIn (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
        {
            if (child->getName() == name)
                return child;
            if (auto* inner = findIn (*child, name))
                return inner;
        }
        return nullptr;
    }

    juce::Point<float> toPeer (juce::Component& target, juce::Point<float> local) const
    {
        return editor->getLocalPoint (&target, local);
    }

    void send (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, toPeer (target, local), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 clockMs);
    }

    juce::int64 clockMs = juce::Time::currentTimeMillis();
};

/** Puts a stand-in "xdg-open" first on the PATH, so that the About page's links start no browser.
    Each run notes its arguments, one per line, in a file of its own in the stand-in's folder. With
    withOpener false the PATH holds the empty folder alone: no opener can be found. */
class FakeOpener
{
public:
    explicit FakeOpener (bool withOpener = true)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tavrin-opener-" + juce::String (juce::Random::getSystemRandom().nextInt64())))
    {
        folder.createDirectory();
        if (withOpener)
        {
            auto opener = folder.getChildFile ("xdg-open");
            opener.replaceWithText ("#!/bin/sh\n"
                                    "out=\"$(dirname \"$0\")/run-$$\"\n"
                                    ": > \"$out.part\"\n"
                                    "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$out.part\"; done\n"
                                    "mv \"$out.part\" \"$out\"\n",
                                    false, false, "\n");
            opener.setExecutePermission (true);
        }
        const char* path = std::getenv ("PATH");
        oldPath = path != nullptr ? path : "";
        const auto newPath = withOpener ? folder.getFullPathName() + ":" + juce::String (oldPath) : folder.getFullPathName();
        ::setenv ("PATH", newPath.toRawUTF8(), 1);
    }

    ~FakeOpener()
    {
        ::setenv ("PATH", oldPath.c_str(), 1);
        folder.deleteRecursively();
    }

    /** The arguments of every finished run of the stand-in, one array per run. */
    std::vector<juce::StringArray> runs() const
    {
        std::vector<juce::StringArray> found;
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "run-*"))
            if (file.getFileExtension().isEmpty())
            {
                juce::StringArray lines;
                lines.addLines (file.loadFileAsString());
                lines.removeEmptyStrings (false);
                found.push_back (lines);
            }
        return found;
    }

private:
    juce::File folder;
    std::string oldPath;
};

} // namespace test
} // namespace tavrin
