// The editor under hostile use: a long, seeded stream of random mouse and key events over a live
// editor while an audio thread processes noise the whole time, with the editor deleted and rebuilt
// now and then (also in the middle of a drag) and programs and saved states arriving from the
// host's side. Reproduce a failure with the seed it prints:
//   TAVRIN_MONKEY_SEED=<seed> TAVRIN_MONKEY_EVENTS=<n> editor_tests --gtest_filter='Monkey*'

#include "tests/editor/EditorTestSupport.h"

#ifndef TAVRIN_MONKEY_WITHOUT_ALLOCATION_COUNTER
 #include "tests/support/AllocationMeter.h"
#endif

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
/** The audio thread's blocks are mostly blockSize long, now and then any length up to this. */
constexpr int largestBlock = 1024;
/** The audio thread's output must stay finite and inside this bound, whatever it is fed. */
constexpr float outputBound = 16.0f;
/** Longest wait for the editor's own 30 Hz timer to show a host change: many ticks, so that a
    loaded machine does not fail the check; the one-tick bound is checked with a direct tick. */
constexpr int timerWaitMs = 1000;

constexpr std::uint32_t defaultSeed = 0x7a5e1du;
constexpr int defaultEvents = 20000;
/** Events between two checks of the invariants. */
constexpr int checkInterval = 1000;

int environmentInt (const char* name, int fallback)
{
    if (const char* text = std::getenv (name))
        return static_cast<int> (std::strtoul (text, nullptr, 0));
    return fallback;
}

/** Runs the message loop for a while (JUCE's own step, declared by the harness): timers, repaints,
    asynchronous launches and call-out box dismissals all happen here, as between a user's events. */
void runMessageLoop (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (milliseconds > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    } while (juce::Time::getMillisecondCounter() < end);
}

/** Counts every parameter's change gestures and checks every value reported, from any thread;
    a value the editor writes (on the message thread, while the host is not acting) must lie
    inside a gesture. */
class GestureLedger : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLedger (juce::AudioProcessor& p) : processor (p), open (static_cast<size_t> (p.getParameters().size()))
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureLedger() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    /** Gestures begun and not yet ended, over all parameters. */
    int openGestures() const noexcept
    {
        int total = 0;
        for (const auto& count : open)
            total += count.load();
        return total;
    }

    /** The identifiers of the parameters with an open gesture. */
    juce::String describeOpenGestures() const
    {
        juce::StringArray ids;
        const auto& parameters = processor.getParameters();
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].load() != 0)
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[(int) i]))
                    ids.add (withId->paramID + " x" + juce::String (open[i].load()));
        return ids.joinIntoString (", ");
    }

    /** Set while the host itself writes parameters on the message thread (programs, restores). */
    std::atomic<bool> hostActing { false };

    std::atomic<int> gesturesBegun { 0 };
    /** Values written on the message thread, with the host not acting, outside any gesture. */
    std::atomic<int> valuesOutsideGesture { 0 };
    /** Gesture ends that had no open gesture to close. */
    std::atomic<int> unmatchedEnds { 0 };
    /** Reported values that were not finite or outside 0..1. */
    std::atomic<int> badValues { 0 };

private:
    void parameterValueChanged (int index, float value) override
    {
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            badValues.fetch_add (1);
        if (std::this_thread::get_id() == messageThread && ! hostActing.load()
            && open[static_cast<size_t> (index)].load() == 0)
            valuesOutsideGesture.fetch_add (1);
    }

    void parameterGestureChanged (int index, bool starting) override
    {
        auto& count = open[static_cast<size_t> (index)];
        if (starting)
        {
            count.fetch_add (1);
            gesturesBegun.fetch_add (1);
        }
        else if (count.fetch_sub (1) <= 0)
        {
            count.fetch_add (1);
            unmatchedEnds.fetch_add (1);
        }
    }

    juce::AudioProcessor& processor;
    std::vector<std::atomic<int>> open;
    const std::thread::id messageThread = std::this_thread::get_id();
};

/** Marks the host's own parameter writes for the ledger while it is alive. */
class HostActing
{
public:
    explicit HostActing (GestureLedger& l) : ledger (l) { ledger.hostActing.store (true); }
    ~HostActing() { ledger.hostActing.store (false); }

    HostActing (const HostActing&) = delete;
    HostActing& operator= (const HostActing&) = delete;

private:
    GestureLedger& ledger;
};

/** The host's audio thread: noise of changing loudness (now and then a non-finite sample) through
    processBlock, block after block of mostly one length and now and then another, with the host's
    own automation of a parameter every so often. */
class NoiseAudioThread
{
public:
    NoiseAudioThread (TavrinPlessaAudioProcessor& p, std::uint32_t seed) : processor (p), random (static_cast<juce::int64> (seed))
    {
        start();
    }

    ~NoiseAudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    /** The host stops audio, prepares the processor for another rate and block size, and starts again. */
    void reprepare (double rate, int maximumBlockSize)
    {
        stop();
        processor.prepareToPlay (rate, maximumBlockSize);
        start();
    }

    std::atomic<bool> automationEnabled { true };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<int> allocations { 0 };
    std::atomic<int> nonFiniteBlocks { 0 };
    std::atomic<int> outOfBoundBlocks { 0 };
    std::atomic<float> largestOutput { 0.0f };

private:
    void start()
    {
        running.store (true);
        thread = std::thread ([this] { run(); });
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, largestBlock);
        juce::MidiBuffer midi;
        const auto& parameters = processor.getParameters();
        float amplitude = 0.3f;

        while (running.load())
        {
            if (random.nextInt (100) == 0)
                amplitude = std::array<float, 5> { 0.0f, 0.01f, 0.3f, 1.0f, 4.0f }[(size_t) random.nextInt (5)];

            // Shorter or longer blocks reuse the buffer's memory: nothing is allocated here.
            const int length = random.nextInt (4) == 0 ? 1 + random.nextInt (largestBlock) : blockSize;
            buffer.setSize (2, length, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
            if (random.nextInt (200) == 0)
                buffer.setSample (random.nextInt (2), random.nextInt (length),
                                  random.nextBool() ? std::numeric_limits<float>::quiet_NaN()
                                                    : std::numeric_limits<float>::infinity());

            // Host automation arrives on the audio thread, as a VST3 host's parameter changes do.
            if (automationEnabled.load() && random.nextInt (40) == 0)
            {
                auto* parameter = parameters[random.nextInt (parameters.size())];
                const float value = random.nextFloat();
                parameter->setValue (value);
                parameter->sendValueChangedMessageToListeners (value);
            }

            processBlockCounted (buffer, midi);
            checkOutput (buffer);
            blocksProcessed.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    void processBlockCounted (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
#ifndef TAVRIN_MONKEY_WITHOUT_ALLOCATION_COUNTER
        const auto before = threadAllocationCount();
        processor.processBlock (buffer, midi);
        allocations.fetch_add (static_cast<int> (threadAllocationCount() - before));
#else
        processor.processBlock (buffer, midi);
#endif
    }

    void checkOutput (const juce::AudioBuffer<float>& buffer)
    {
        float peak = 0.0f;
        bool finite = true;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float s = buffer.getSample (c, i);
                finite = finite && std::isfinite (s);
                peak = std::max (peak, std::abs (s));
            }
        if (! finite)
            nonFiniteBlocks.fetch_add (1);
        else if (peak > outputBound)
            outOfBoundBlocks.fetch_add (1);
        if (finite && peak > largestOutput.load())
            largestOutput.store (peak);
    }

    TavrinPlessaAudioProcessor& processor;
    juce::Random random;
    std::atomic<bool> running { true };
    std::thread thread;
};

/** The component with this name at any depth under parent, or null. */
juce::Component* findByName (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;
        if (auto* inner = findByName (*child, name))
            return inner;
    }
    return nullptr;
}

/** Deletes the editor, as a host closing the window does, and opens a new one. */
void reopenEditor (EditorHarness& harness)
{
    harness.editor.reset();
    harness.openEditor();
}

/** The components the monkey aims at by name; anything else it reaches by random points. */
const std::set<juce::String>& targetNames()
{
    static const std::set<juce::String> names = []
    {
        std::set<juce::String> n { "ModeButton_A", "ModeButton_B", "ModeButton_C", "ModeButton_D", "PowerButton",
                                   "AboutButton", "FinishButton", "TuningPanel", "TuningDoneButton", "FinishPanel",
                                   "AboutPage", "AboutBackButton", "AboutWebsiteButton", "AboutAccountButton" };
        for (auto id : { "BODY", "PLESSA", "MELODY", "TUNE", "HARMONY", "AIR", "MIX", "DETAIL", "HUMANIZE", "SMOOTH" })
            n.insert (juce::String ("Control_") + id);
        for (int i = 0; i < 12; ++i)
            n.insert ("KeyChoice_" + juce::String (i));
        for (int i = 0; i < 5; ++i)
            n.insert ("ScaleChoice_" + juce::String (i));
        return n;
    }();
    return names;
}

void collectTargets (juce::Component& parent, std::vector<juce::Component*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (child->isShowing() && targetNames().count (child->getName()) != 0)
            found.push_back (child);
        collectTargets (*child, found);
    }
}

/** Every parameter's value is finite and inside 0..1. */
void expectParametersInRange (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
            << parameter->getName (64) << " holds " << value;
    }
}

/** The mode buttons and POWER show what the processor holds. */
bool headerAgreesWithProcessor (EditorHarness& harness, juce::String& mismatch)
{
    auto& tree = harness.processor.parameterTree;
    const int mode = dynamic_cast<juce::AudioParameterChoice&> (*tree.getParameter ("MODE")).getIndex();
    const bool powerOn = tree.getParameter ("BYPASS")->getValue() < 0.5f;
    mismatch.clear();
    for (int k = 0; k < 4; ++k)
    {
        auto& button = harness.get<juce::Button> (juce::String ("ModeButton_") + juce::String::charToString ((juce::juce_wchar) ('A' + k)));
        if (button.getToggleState() != (k == mode))
            mismatch << "mode button " << k << " is " << (button.getToggleState() ? "on" : "off") << " with MODE " << mode << "; ";
    }
    if (harness.get<juce::Button> ("PowerButton").getToggleState() != powerOn)
        mismatch << "POWER disagrees with BYPASS " << tree.getParameter ("BYPASS")->getValue();
    return mismatch.isEmpty();
}

/** The header shows the processor's state after one tick of the editor's poll. */
void expectHeaderAgreesAfterOneTick (EditorHarness& harness)
{
    harness.tick();
    juce::String mismatch;
    EXPECT_TRUE (headerAgreesWithProcessor (harness, mismatch)) << mismatch;
}

/** The editor's own timer brings the header into agreement: it runs. */
void expectTimerBringsHeaderIntoAgreement (EditorHarness& harness)
{
    juce::String mismatch;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timerWaitMs);
    while (! headerAgreesWithProcessor (harness, mismatch) && juce::Time::getMillisecondCounter() < end)
        runMessageLoop (1);
    EXPECT_TRUE (headerAgreesWithProcessor (harness, mismatch)) << mismatch;
}

/** The random user: picks a target and an action, sends the events through the window's peer. */
class Monkey
{
public:
    Monkey (EditorHarness& h, NoiseAudioThread& a, GestureLedger& l, std::uint32_t seed)
        : harness (h), audio (a), ledger (l), random (static_cast<juce::int64> (seed))
    {
    }

    /** One action: a few events at most, then the message loop runs briefly. */
    void step()
    {
        const int roll = random.nextInt (100);
        if (roll < 19)        click (harness.left(), "click");
        else if (roll < 25)   click (harness.shiftLeft(), "shift-click");
        else if (roll < 32)   doubleClick();
        else if (roll < 39)   click (harness.right(), "right-click");
        else if (roll < 58)   drag();
        else if (roll < 68)   wheel();
        else if (roll < 83)   key();
        else if (roll < 89)   hover();
        else if (roll < 92)   hostProgramChange();
        else if (roll < 95)   hostStateRestore();
        else if (roll < 97)   saveState();
        else if (roll < 98)   reopen ("editor deleted and made again");
        else if (roll < 99)   openTuningCard();
        else if (random.nextInt (4) == 0) hostReprepare();
        else if (random.nextInt (3) == 0) hostScales();
        else                  pause();

        ++actions;
        runMessageLoop (0);
        if (actions % 16 == 0)
            runMessageLoop (4);
    }

    /** The last actions, for a failure's message. */
    std::string recentActions() const
    {
        std::ostringstream out;
        for (const auto& line : log)
            out << "  " << line << "\n";
        return out.str();
    }

    /** The named targets that were showing when an action aimed at them. */
    std::set<juce::String> reached;
    int events = 0;
    int editorsMade = 0;
    int deletionsMidDrag = 0;

private:
    struct Aim
    {
        juce::Component* component = nullptr;
        juce::Point<float> local;
        juce::String name;
    };

    /** A showing named component most of the time, else any point over (and just beyond) the window. */
    Aim aim()
    {
        auto& editor = *harness.editor;
        if (random.nextInt (100) < 60)
        {
            std::vector<juce::Component*> targets;
            collectTargets (editor, targets);
            if (random.nextInt (100) < 70)
                keepFrontOverlay (editor, targets);
            if (! targets.empty())
            {
                auto* target = targets[(size_t) random.nextInt ((int) targets.size())];
                reached.insert (target->getName());
                const auto bounds = target->getLocalBounds().toFloat();
                return { target, { bounds.getWidth() * random.nextFloat(), bounds.getHeight() * random.nextFloat() },
                         target->getName() };
            }
        }
        const juce::Point<float> point { -4.0f + (float) (editor.getWidth() + 8) * random.nextFloat(),
                                         -4.0f + (float) (editor.getHeight() + 8) * random.nextFloat() };
        return { &editor, point, "editor" };
    }

    /** Keeps only the front overlay (the finish call-out, the tuning card or the About page, when
        one shows) and what lies on it, so that the panels see as much use as the main window. */
    static void keepFrontOverlay (juce::Component& editor, std::vector<juce::Component*>& targets)
    {
        juce::Component* front = nullptr;
        int frontIndex = -1;
        for (auto* overlay : targets)
        {
            const auto name = overlay->getName();
            if (name != "FinishPanel" && name != "TuningPanel" && name != "AboutPage")
                continue;
            auto* topLevel = overlay;
            while (topLevel->getParentComponent() != nullptr && topLevel->getParentComponent() != &editor)
                topLevel = topLevel->getParentComponent();
            const int index = editor.getIndexOfChildComponent (topLevel);
            if (index > frontIndex)
            {
                front = overlay;
                frontIndex = index;
            }
        }
        if (front == nullptr)
            return;
        std::vector<juce::Component*> onFront;
        for (auto* target : targets)
            if (target == front || front->isParentOf (target))
                onFront.push_back (target);
        targets.swap (onFront);
    }

    void note (const juce::String& what, const Aim& at)
    {
        note (what + " " + at.name + " (" + juce::String (at.local.x, 1) + ", " + juce::String (at.local.y, 1) + ")");
    }

    void note (const juce::String& what)
    {
        log.push_back (std::to_string (actions) + ": " + what.toStdString());
        if (log.size() > 24)
            log.pop_front();
    }

    void click (juce::ModifierKeys buttons, const char* what)
    {
        const auto at = aim();
        note (what, at);
        harness.click (*at.component, at.local, buttons);
        events += 2;
    }

    void doubleClick()
    {
        const auto at = aim();
        note ("double-click", at);
        harness.doubleClick (*at.component, at.local, random.nextInt (4) == 0 ? harness.right() : harness.left());
        events += 4;
    }

    /** A press, a few moves with the button held, a release; now and then the host acts or the
        editor is deleted in the middle. Positions are kept in the editor's coordinates, so the
        drag goes on whatever happens to the component it started on. */
    void drag()
    {
        const auto at = aim();
        const int kind = random.nextInt (100);
        const auto buttons = kind < 15 ? harness.right() : kind < 55 ? harness.shiftLeft() : harness.left();
        auto position = harness.editor->getLocalPoint (at.component, at.local);
        note (kind < 15 ? "right-drag" : kind < 55 ? "shift-drag" : "drag", at);

        // Now and then the press is the second of a double-click.
        if (random.nextInt (10) == 0)
        {
            note ("  as a double-click");
            harness.click (*harness.editor, position, buttons);
            events += 2;
        }
        harness.mouseDown (*harness.editor, position, buttons);
        ++events;
        const int moves = 1 + random.nextInt (12);
        const float stepY = (float) (random.nextInt (81) - 40);
        for (int i = 0; i < moves; ++i)
        {
            position += { (float) (random.nextInt (9) - 4), stepY + (float) (random.nextInt (9) - 4) };
            harness.mouseDrag (*harness.editor, position, buttons);
            ++events;

            const int midRoll = random.nextInt (100);
            if (midRoll < 1)
            {
                ++deletionsMidDrag;
                reopen ("editor deleted and made again mid-drag");
            }
            else if (midRoll < 3)
                hostProgramChange();
            else if (midRoll < 4)
                hostStateRestore();
            else if (midRoll < 8)
                pressRandomKey();
            else if (midRoll < 10)
            {
                note ("  wheel mid-drag");
                harness.wheel (*harness.editor, position, random.nextBool() ? 0.3f : -0.3f);
                ++events;
            }
            if (random.nextInt (4) == 0)
                runMessageLoop (0);
        }
        harness.mouseUp (*harness.editor, position, buttons);
        ++events;
    }

    void wheel()
    {
        const auto at = aim();
        const float delta = (random.nextBool() ? 1.0f : -1.0f) * std::array<float, 4> { 0.02f, 0.1f, 0.5f, 3.0f }[(size_t) random.nextInt (4)];
        note ("wheel " + juce::String (delta), at);
        harness.wheel (*at.component, at.local, delta);
        ++events;
    }

    /** A key press with random modifiers, at times right after a click that moves the focus. */
    void key()
    {
        if (random.nextInt (100) < 40)
            click (harness.left(), "focus click");
        pressRandomKey();
    }

    /** A key press to whatever has the focus (or the window), mouse buttons held or not. */
    void pressRandomKey()
    {
        static const std::array<int, 16> codes { juce::KeyPress::leftKey, juce::KeyPress::rightKey, juce::KeyPress::upKey,
                                                 juce::KeyPress::downKey, juce::KeyPress::homeKey, juce::KeyPress::endKey,
                                                 juce::KeyPress::returnKey, juce::KeyPress::spaceKey, juce::KeyPress::escapeKey,
                                                 juce::KeyPress::tabKey, juce::KeyPress::pageUpKey, juce::KeyPress::pageDownKey,
                                                 juce::KeyPress::deleteKey, juce::KeyPress::F1Key, 'a', 'Z' };
        const int code = codes[(size_t) random.nextInt ((int) codes.size())];
        int modifiers = 0;
        if (random.nextInt (3) == 0) modifiers |= juce::ModifierKeys::shiftModifier;
        if (random.nextInt (8) == 0) modifiers |= juce::ModifierKeys::ctrlModifier;
        if (random.nextInt (8) == 0) modifiers |= juce::ModifierKeys::altModifier;
        const auto text = code == juce::KeyPress::spaceKey ? (juce::juce_wchar) ' '
                          : (code == 'a' || code == 'Z')  ? (juce::juce_wchar) code
                                                          : (juce::juce_wchar) 0;
        const juce::KeyPress press (code, juce::ModifierKeys (modifiers), text);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        note ("key " + press.getTextDescription() + " on " + (focused != nullptr ? focused->getName() : juce::String ("nothing")));
        harness.peer().handleKeyPress (press);
        ++events;
    }

    /** The pointer moves and rests, long enough at times for a tooltip. */
    void hover()
    {
        const auto at = aim();
        note ("hover", at);
        harness.mouseMove (*at.component, at.local);
        ++events;
        if (random.nextInt (80) == 0)
            runMessageLoop (700);
    }

    /** A right-click on TUNE: the tuning card is otherwise rare, as only TUNE opens it. */
    void openTuningCard()
    {
        auto* tune = harness.find ("Control_TUNE");
        if (tune == nullptr || ! tune->isShowing())
            return;
        const Aim at { tune, { (float) tune->getWidth() * random.nextFloat(), (float) tune->getHeight() * random.nextFloat() },
                       tune->getName() };
        note ("right-click", at);
        harness.click (*at.component, at.local, harness.right());
        events += 2;
    }

    void hostReprepare()
    {
        const double rate = std::array<double, 5> { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 }[(size_t) random.nextInt (5)];
        const int maximumBlockSize = std::array<int, 4> { 64, 256, 512, 1024 }[(size_t) random.nextInt (4)];
        note ("host prepares again at " + juce::String (rate) + " Hz, blocks up to " + juce::String (maximumBlockSize));
        audio.reprepare (rate, maximumBlockSize);
    }

    /** The host scales the window, as for a display of another density. */
    void hostScales()
    {
        const float scale = std::array<float, 4> { 1.0f, 1.25f, 1.5f, 2.0f }[(size_t) random.nextInt (4)];
        note ("host scales the editor by " + juce::String (scale));
        harness.editor->setScaleFactor (scale);
    }

    void hostProgramChange()
    {
        const int program = random.nextInt (harness.processor.getNumPrograms());
        note ("host program change " + juce::String (program));
        const HostActing host (ledger);
        harness.processor.setCurrentProgram (program);
    }

    void saveState()
    {
        juce::MemoryBlock block;
        harness.processor.getStateInformation (block);
        savedStates.push_back (std::move (block));
        if (savedStates.size() > 8)
            savedStates.pop_front();
        note ("host saves state");
    }

    void hostStateRestore()
    {
        if (savedStates.empty())
            saveState();
        const auto& block = savedStates[(size_t) random.nextInt ((int) savedStates.size())];
        // Now and then the block arrives cut short, as from a damaged session file.
        const int size = random.nextInt (5) == 0 ? random.nextInt ((int) block.getSize()) : (int) block.getSize();
        note ("host restores state (" + juce::String (size) + " of " + juce::String ((int) block.getSize()) + " bytes)");
        const HostActing host (ledger);
        harness.processor.setStateInformation (block.getData(), size);
    }

    void reopen (const char* what)
    {
        note (what);
        reopenEditor (harness);
        ++editorsMade;
    }

    void pause()
    {
        const int ms = 10 + random.nextInt (60);
        note ("pause " + juce::String (ms) + " ms");
        runMessageLoop (ms);
    }

    EditorHarness& harness;
    NoiseAudioThread& audio;
    GestureLedger& ledger;
    juce::Random random;
    int actions = 0;
    std::deque<juce::MemoryBlock> savedStates;
    std::deque<std::string> log;
};

class MonkeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (harness.editor, nullptr);
        harness.processor.prepareToPlay (sampleRate, blockSize);
        runMessageLoop (50);
    }

    /** The checks that hold between any two actions, once the mouse buttons are up. */
    void expectInvariants (const NoiseAudioThread& audio, const GestureLedger& ledger, const std::string& context)
    {
        SCOPED_TRACE (context);
        expectParametersInRange (harness.processor);
        EXPECT_EQ (ledger.badValues.load(), 0);
        EXPECT_EQ (ledger.unmatchedEnds.load(), 0);
        EXPECT_EQ (ledger.valuesOutsideGesture.load(), 0);
        EXPECT_EQ (ledger.openGestures(), 0) << "open: " << ledger.describeOpenGestures();
        EXPECT_EQ (audio.allocations.load(), 0);
        EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);
        EXPECT_EQ (audio.outOfBoundBlocks.load(), 0) << "largest output " << audio.largestOutput.load();
    }

    /** The host changes program and POWER behind the editor's back: the header follows at the
        next tick, and the editor's own timer brings it there. */
    void expectHeaderFollowsHost (juce::Random& random, GestureLedger& ledger)
    {
        changeProgramAndPower (random, ledger);
        expectHeaderAgreesAfterOneTick (harness);
        changeProgramAndPower (random, ledger);
        expectTimerBringsHeaderIntoAgreement (harness);
    }

    void changeProgramAndPower (juce::Random& random, GestureLedger& ledger)
    {
        const HostActing host (ledger);
        harness.processor.setCurrentProgram (random.nextInt (4));
        harness.processor.parameterTree.getParameter ("BYPASS")->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
    }

    /** The About page's links start a stand-in opener, not a browser. */
    FakeOpener noBrowser;
    EditorHarness harness;
};

TEST_F (MonkeyTest, RandomEventsKeepEditorProcessorAndAudioSound)
{
    const auto seed = static_cast<std::uint32_t> (environmentInt ("TAVRIN_MONKEY_SEED", (int) defaultSeed));
    const int eventTarget = environmentInt ("TAVRIN_MONKEY_EVENTS", defaultEvents);
    std::cout << "monkey seed " << seed << ", " << eventTarget << " events" << std::endl;
    RecordProperty ("seed", (int) seed);

    GestureLedger ledger (harness.processor);
    NoiseAudioThread audio (harness.processor, seed);
    Monkey monkey (harness, audio, ledger, seed);
    juce::Random hostRandom (static_cast<juce::int64> (seed) + 1);
    const auto start = std::chrono::steady_clock::now();

    int nextCheck = checkInterval;
    while (monkey.events < eventTarget && ! HasFatalFailure())
    {
        monkey.step();
        if (monkey.events >= nextCheck)
        {
            nextCheck += checkInterval;
            const auto context = "after " + std::to_string (monkey.events) + " events; last actions:\n" + monkey.recentActions();
            expectInvariants (audio, ledger, context);
            audio.automationEnabled.store (false);
            {
                SCOPED_TRACE (context);
                expectHeaderFollowsHost (hostRandom, ledger);
            }
            audio.automationEnabled.store (true);
            if (HasFailure())
                break;
        }
    }

    // The events stop: the loop settles, then everything must be closed and in agreement.
    audio.automationEnabled.store (false);
    runMessageLoop (50);
    const auto context = "at the end; last actions:\n" + monkey.recentActions();
    expectInvariants (audio, ledger, context);
    {
        SCOPED_TRACE (context);
        expectHeaderAgreesAfterOneTick (harness);
        expectHeaderFollowsHost (hostRandom, ledger);
    }

    const int blocksBefore = audio.blocksProcessed.load();
    runMessageLoop (20);
    EXPECT_GT (audio.blocksProcessed.load(), blocksBefore) << "the audio thread stopped";
    audio.stop();

    // One window on the desktop, the last editor's: none left behind by the deleted ones. It goes
    // as a host closes it, and nothing modal of it (a finish call-out) stays.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 1);
    harness.editor.reset();
    runMessageLoop (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);

    juce::StringArray missed;
    for (const auto& name : targetNames())
        if (monkey.reached.count (name) == 0)
            missed.add (name);
    std::cout << "monkey: targets never showing when aimed at: " << (missed.isEmpty() ? juce::String ("none") : missed.joinIntoString (", ")) << std::endl;
    // Each part of the editor saw use: the header, the main row, the tuning card, the finish
    // call-out and the About page (single names may be missed by a short run).
    for (const auto* prefix : { "ModeButton_", "PowerButton", "FinishButton", "AboutButton", "Control_B", "Control_T",
                                "KeyChoice_", "ScaleChoice_", "Control_DETAIL", "Control_HUMANIZE", "Control_SMOOTH",
                                "AboutBackButton", "AboutWebsiteButton", "AboutAccountButton" })
    {
        bool reached = false;
        for (const auto& name : monkey.reached)
            reached = reached || name.startsWith (prefix);
        EXPECT_TRUE (reached) << "no action reached " << prefix;
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::cout << "monkey: " << monkey.events << " events, " << monkey.editorsMade << " editors made ("
              << monkey.deletionsMidDrag << " mid-drag), " << ledger.gesturesBegun.load() << " gestures, "
              << audio.blocksProcessed.load() << " audio blocks, " << seconds << " s" << std::endl;
    EXPECT_GE (monkey.events, eventTarget);
    EXPECT_GT (ledger.gesturesBegun.load(), 0);
}


/** A host closing the window while a control is held: the control goes with the editor and must
    close the gesture it opened, or the host keeps the parameter "touched" for good. */
TEST (EditorDeletedMidDrag, MainControlClosesItsGesture)
{
    for (const auto* id : { "BODY", "TUNE", "MIX" })
    {
        SCOPED_TRACE (id);
        EditorHarness harness;
        ParameterRecorder recorder (harness.parameter (id));
        auto& control = harness.get<juce::Component> (juce::String ("Control_") + id);
        const auto centre = control.getLocalBounds().getCentre().toFloat();

        harness.mouseDown (control, centre);
        harness.mouseDrag (control, centre.translated (0.0f, -30.0f));
        ASSERT_TRUE (recorder.gestureOpen());

        harness.editor.reset();
        EXPECT_EQ (recorder.gestureBegins, 1);
        EXPECT_EQ (recorder.gestureEnds, 1);

        // The release reaches a new editor, which has no drag to end.
        harness.openEditor();
        harness.mouseUp (*harness.editor, { 300.0f, 200.0f });
        EXPECT_EQ (recorder.gestureEnds, 1);
    }
}

/** The call-out outlives its deleted editor until the next message (JUCE deletes it then), and a
    host may delete the processor before that: the held knob must end its gesture as its editor
    goes, not when the call-out is deleted, when the parameter may be gone. */
TEST (EditorDeletedMidDrag, FinishKnobEndsItsGestureAsTheEditorGoes)
{
    EditorHarness harness;
    ParameterRecorder recorder (harness.parameter ("HUMANIZE"));
    auto& finish = harness.get<juce::Component> ("FinishButton");
    harness.click (finish, finish.getLocalBounds().getCentre().toFloat());
    runMessageLoop (50);
    auto& knob = harness.get<juce::Component> ("Control_HUMANIZE");
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    harness.mouseDown (knob, centre);
    harness.mouseDrag (knob, centre.translated (0.0f, 20.0f));
    ASSERT_TRUE (recorder.gestureOpen());

    harness.editor.reset();
    EXPECT_EQ (recorder.gestureEnds, 1) << "the gesture waits for the call-out's deletion";

    runMessageLoop (50);
    EXPECT_EQ (recorder.gestureEnds, 1);
    harness.openEditor();
    harness.mouseUp (*harness.editor, { 300.0f, 200.0f });
}

/** A host that deletes the editor and then the processor at once, with a finish knob held: the
    call-out, which JUCE deletes a message after its editor, must find nothing left to do on the
    dead parameters (a use after free, reported by the address and undefined-behaviour
    sanitizers). The harness itself lets messages run between the two, so this builds its own
    window. */
TEST (EditorDeletedMidDrag, ProcessorDeletedRightAfterItsEditorWithAFinishKnobHeld)
{
    auto processor = std::make_unique<TavrinPlessaAudioProcessor>();
    std::unique_ptr<TavrinPlessaAudioProcessorEditor> editor (
        dynamic_cast<TavrinPlessaAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);

    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Component& target, juce::Point<float> local, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                             editor->getLocalPoint (&target, local), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, time += 50);
    };
    auto* finish = findByName (*editor, "FinishButton");
    ASSERT_NE (finish, nullptr);
    send (*finish, finish->getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier);
    send (*finish, finish->getLocalBounds().getCentre().toFloat(), {});
    runMessageLoop (50);

    auto* knob = findByName (*editor, "Control_SMOOTH");
    ASSERT_NE (knob, nullptr);
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    send (*knob, centre, juce::ModifierKeys::leftButtonModifier);
    send (*knob, centre.translated (0.0f, -25.0f), juce::ModifierKeys::leftButtonModifier);

    editor.reset();
    processor.reset();
    runMessageLoop (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // The button is still down for JUCE's mouse source: a release on a new window ends that.
    EditorHarness next;
    next.mouseUp (*next.editor, { 300.0f, 200.0f });
}

/** The finish call-out is a child of its editor and modal: one left behind by a deleted editor
    would hold the finish knobs on the processor's parameters and swallow the next click. */
TEST (EditorDeleted, FinishCallOutGoesWithItsEditor)
{
    EditorHarness harness;
    auto& finish = harness.get<juce::Component> ("FinishButton");
    harness.click (finish, finish.getLocalBounds().getCentre().toFloat());
    runMessageLoop (50);
    ASSERT_NE (harness.find ("FinishPanel"), nullptr);
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    harness.editor.reset();
    runMessageLoop (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

/** The same with a knob of the finish call-out held: the call-out goes with its editor, and the
    knob's gesture closes; no modal box is left to swallow the next editor's first click. */
TEST (EditorDeletedMidDrag, FinishKnobClosesItsGestureAndTheCallOutGoes)
{
    EditorHarness harness;
    ParameterRecorder recorder (harness.parameter ("DETAIL"));
    auto& finish = harness.get<juce::Component> ("FinishButton");
    harness.click (finish, finish.getLocalBounds().getCentre().toFloat());
    runMessageLoop (50);
    auto& knob = harness.get<juce::Component> ("Control_DETAIL");
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    harness.mouseDown (knob, centre);
    harness.mouseDrag (knob, centre.translated (0.0f, -30.0f));
    ASSERT_TRUE (recorder.gestureOpen());

    harness.editor.reset();
    runMessageLoop (50);
    EXPECT_EQ (recorder.gestureBegins, 1);
    EXPECT_EQ (recorder.gestureEnds, 1);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // The button is still down for JUCE's mouse source until a release arrives somewhere.
    harness.openEditor();
    harness.mouseUp (*harness.editor, { 300.0f, 200.0f });
    EXPECT_EQ (recorder.gestureEnds, 1);
}

} // namespace
} // namespace tavrin::test
