// What one tick of the editor's poll repaints in its window, seen through a paint hook: the voice
// line always, anything else only when what it shows has changed.

#include "tests/editor/EditorTestSupport.h"

#include <functional>
#include <vector>

namespace tavrin::test
{
namespace
{

/** A transparent child on top of everything in the editor: every area of the window that gets
    painted reaches its paint, which notes the pixels the area covers. */
class PaintProbe : public juce::Component
{
public:
    PaintProbe()
    {
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
    }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        if (g.getClipBounds().contains (getLocalBounds()))
            lastWholePaintMs = juce::Time::getMillisecondCounter();
        const auto bounds = g.getClipBounds().getIntersection (getLocalBounds());
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
            for (int x = bounds.getX(); x < bounds.getRight(); ++x)
                if (g.clipRegionIntersects ({ x, y, 1, 1 }))
                    painted[(size_t) (y * getWidth() + x)] = true;
    }

    void resized() override { clear(); }

    void clear()
    {
        painted.assign ((size_t) (getWidth() * getHeight()), false);
        paints = 0;
    }

    /** Painted pixels inside an area. */
    int paintedIn (juce::Rectangle<int> area) const
    {
        int count = 0;
        const auto inside = area.getIntersection (getLocalBounds());
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                count += painted[(size_t) (y * getWidth() + x)] ? 1 : 0;
        return count;
    }

    /** Painted pixels outside every one of the areas. */
    int paintedOutside (const juce::RectangleList<int>& areas) const
    {
        int count = 0;
        for (int y = 0; y < getHeight(); ++y)
            for (int x = 0; x < getWidth(); ++x)
                count += painted[(size_t) (y * getWidth() + x)] && ! areas.containsPoint ({ x, y }) ? 1 : 0;
        return count;
    }

    int paints = 0;
    /** When the last paint of the whole window began, or 0. */
    juce::uint32 lastWholePaintMs = 0;

private:
    std::vector<bool> painted;
};

/** The voice line's area, (48, 42, 424, 50), with the 2 px its strokes reach beyond it. */
const juce::Rectangle<int> voiceLineStrip { 46, 40, 428, 54 };
/** The meters with their labels, and the header labels, at the fixed size. */
const juce::Rectangle<int> inputMeter { 2, 275, 32, 46 };
const juce::Rectangle<int> outputMeter { 526, 275, 32, 46 };
const juce::Rectangle<int> modeLabel { 384, 7, 102, 11 };
const juce::Rectangle<int> pitchLabel { 160, 25, 218, 13 };

/** The editor in its window with the probe on top. */
struct RepaintFixture
{
    RepaintFixture()
    {
        harness.editor->addAndMakeVisible (probe);
        probe.setBounds (harness.editor->getLocalBounds());
        waitForExposure();
    }

    /** The window system exposes a new window, once or more, a while after it is shown, and each
        exposure repaints all of it: waits until the last one is well past. */
    void waitForExposure()
    {
        const auto end = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < end
               && (probe.lastWholePaintMs == 0 || juce::Time::getMillisecondCounter() < probe.lastWholePaintMs + 200))
        {
            pumpMessages();
            harness.peer().performAnyPendingRepaintsNow();
            juce::Thread::sleep (2);
        }
    }

    /** Lets the window paint what is waiting (the voice line at least), until a few rounds of
        messages paint nothing more. */
    void paintNow()
    {
        const auto start = probe.paints;
        const auto end = juce::Time::getMillisecondCounter() + 1000;
        for (int quiet = 0; (quiet < 3 || probe.paints == start) && juce::Time::getMillisecondCounter() < end;)
        {
            const auto before = probe.paints;
            pumpMessages();
            harness.peer().performAnyPendingRepaintsNow();
            quiet = probe.paints == before ? quiet + 1 : 0;
            juce::Thread::sleep (2);
        }
    }

    juce::Rectangle<int> boundsOf (const juce::String& name)
    {
        auto& component = harness.get<juce::Component> (name);
        return harness.editor->getLocalArea (&component, component.getLocalBounds());
    }

    EditorHarness harness;
    PaintProbe probe;
};

TEST (EditorRepaint, ATickRepaintsTheVoiceLineAndOnlyWhatChanged)
{
    struct Row
    {
        const char* what;
        std::function<void (RepaintFixture&)> setUp;
        std::function<void (RepaintFixture&)> change;
        /** Named components, or header areas, that must be repainted; nothing else may be. */
        std::vector<juce::String> components;
        std::vector<juce::Rectangle<int>> areas;
    };

    const auto nothing = [] (RepaintFixture&) {};
    const auto automate = [] (const char* id, float value)
    {
        return [id, value] (RepaintFixture& f) { f.harness.parameter (id).setValueNotifyingHost (value); };
    };
    const auto openCard = [] (RepaintFixture& f)
    {
        auto& tune = f.harness.get<juce::Component> ("Control_TUNE");
        f.harness.click (tune, { 35.0f, 113.0f }, EditorHarness::right());
    };
    const auto openFinish = [] (RepaintFixture& f)
    {
        auto& finish = f.harness.get<juce::Component> ("FinishButton");
        f.harness.click (finish, finish.getLocalBounds().getCentre().toFloat());
    };

    const std::vector<Row> rows {
        { "nothing changed", nothing, nothing, {}, {} },
        { "BODY automated", nothing, automate ("BODY", 0.9f), { "Control_BODY" }, {} },
        { "MIX automated", nothing, automate ("MIX", 0.2f), { "Control_MIX" }, {} },
        { "BYPASS automated", nothing, automate ("BYPASS", 1.0f), { "PowerButton" }, {} },
        { "MODE automated", nothing, automate ("MODE", 1.0f), { "ModeButton_B", "ModeButton_D" }, { modeLabel } },
        { "a pitch published", nothing,
          [] (RepaintFixture& f)
          {
              f.harness.processor.detectedPitchHz = 440.0f;
              f.harness.processor.pitchConfidence = 1.0f;
          },
          {}, { pitchLabel } },
        { "input level", nothing, [] (RepaintFixture& f) { f.harness.processor.inputLevel = 1.0f; }, {}, { inputMeter } },
        { "output level", nothing, [] (RepaintFixture& f) { f.harness.processor.outputLevel = 1.0f; }, {}, { outputMeter } },
        { "card open, nothing changed", openCard, nothing, {}, {} },
        { "card open, KEY automated", openCard, automate ("KEY", 5.0f / 11.0f), { "KeyChoice_0", "KeyChoice_5" }, {} },
        { "call-out open, DETAIL automated", openFinish, automate ("DETAIL", 0.9f), { "Control_DETAIL" }, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        RepaintFixture f;
        row.setUp (f);
        f.harness.tick();
        f.paintNow();

        f.probe.clear();
        row.change (f);
        f.harness.tick();
        f.paintNow();

        juce::RectangleList<int> allowed (voiceLineStrip);
        EXPECT_GT (f.probe.paintedIn (voiceLineStrip), 0) << "the voice line moves on every tick";

        for (const auto& name : row.components)
        {
            const auto bounds = f.boundsOf (name);
            EXPECT_GT (f.probe.paintedIn (bounds), 0) << name << " shows its change";
            allowed.add (bounds);
        }
        for (const auto& area : row.areas)
        {
            EXPECT_GT (f.probe.paintedIn (area), 0) << area.toString() << " shows its change";
            allowed.add (area);
        }

        EXPECT_EQ (f.probe.paintedOutside (allowed), 0);
    }
}

} // namespace
} // namespace tavrin::test
