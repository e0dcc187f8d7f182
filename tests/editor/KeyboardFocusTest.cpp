// The editor used from the keyboard: the overlays keep the keys to themselves, a right-click leaves
// the focus where it was, and the focus mark shows only when a key brought the focus. Keys go
// through the window's peer as the window system delivers them.

#include "tests/editor/EditorTestSupport.h"

#include <array>
#include <functional>
#include <set>

namespace tavrin::test
{
namespace
{

const juce::KeyPress tab { juce::KeyPress::tabKey };
const juce::KeyPress shiftTab { juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0 };

/** The name of what holds the keyboard focus, or "nothing". */
juce::String focusedName()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr ? focused->getName() : juce::String ("nothing");
}

/** The continuous parameters halfway, so that End, Home and the arrows move whatever they reach. */
void setContinuousParametersHalfway (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            parameter->setValueNotifyingHost (0.5f);
}

/** Lets the message loop run for a while: asynchronous clicks, focus notifications, call-outs. */
void settle (int milliseconds = 30)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
    {
        pumpMessages();
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

/** An editor in its window with a stand-in link opener and helpers for keys and parameters. */
class KeyboardUse : public ::testing::Test
{
public:
    FakeOpener opener;
    EditorHarness harness;

    juce::Component& component (const juce::String& name) { return harness.get<juce::Component> (name); }

    void type (const juce::KeyPress& key, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            harness.typeKey (key);
            pumpMessages();
        }
    }

    void clickCentre (const juce::String& name)
    {
        auto& target = component (name);
        harness.click (target, target.getLocalBounds().getCentre().toFloat());
        pumpMessages();
    }

    void rightClickCentre (const juce::String& name)
    {
        auto& target = component (name);
        harness.click (target, target.getLocalBounds().getCentre().toFloat(), EditorHarness::right());
        pumpMessages();
    }

    /** Every parameter's normalised value, in host order. */
    std::vector<float> values()
    {
        std::vector<float> result;
        for (auto* parameter : harness.processor.getParameters())
            result.push_back (parameter->getValue());
        return result;
    }

    /** The identifiers whose values differ between two readings, leaving out those in `own`. */
    juce::StringArray moved (const std::vector<float>& before, const std::vector<float>& after,
                             const std::set<juce::String>& own = {})
    {
        juce::StringArray ids;
        const auto& parameters = harness.processor.getParameters();
        for (size_t i = 0; i < before.size(); ++i)
        {
            const auto id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameters[(int) i]).paramID;
            if (before[i] != after[i] && own.count (id) == 0)
                ids.add (id);
        }
        return ids;
    }

};

/** An overlay: how a mouse user opens and closes it, its own component, the parameters it shows
    itself, where the keyboard focus goes when it closes, and what Tab goes round while it is open. */
struct Overlay
{
    const char* name;
    std::function<void (KeyboardUse&)> open;
    std::function<void (KeyboardUse&)> close;
    std::function<juce::Component* (KeyboardUse&)> root;
    std::set<juce::String> ownParameters;
    const char* focusAfterClosing;
    std::vector<juce::String> tabOrder;

    bool isOpen (KeyboardUse& t) const
    {
        auto* component = root (t);
        return component != nullptr && component->isVisible();
    }

    /** Whether the keyboard focus lies on the overlay or inside it. */
    bool holdsFocus (KeyboardUse& t) const
    {
        auto* component = root (t);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return component != nullptr && focused != nullptr && (focused == component || component->isParentOf (focused));
    }
};

std::vector<juce::String> cardTabOrder()
{
    std::vector<juce::String> names { "TuningDoneButton" };
    for (int i = 0; i < 12; ++i)
        names.push_back ("KeyChoice_" + juce::String (i));
    for (int i = 0; i < 5; ++i)
        names.push_back ("ScaleChoice_" + juce::String (i));
    return names;
}

juce::CallOutBox* openCallOut (EditorHarness& harness)
{
    const auto boxes = harness.childrenOfType<juce::CallOutBox>();
    return boxes.empty() ? nullptr : boxes.front();
}

const Overlay aboutPage { "About page",
                          [] (KeyboardUse& t) { t.clickCentre ("AboutButton"); },
                          [] (KeyboardUse& t) { t.clickCentre ("AboutBackButton"); },
                          [] (KeyboardUse& t) { return &t.component ("AboutPage"); },
                          {},
                          "AboutButton",
                          { "AboutBackButton", "AboutWebsiteButton", "AboutAccountButton" } };

const Overlay tuningCard { "key and scale card",
                           [] (KeyboardUse& t) { t.rightClickCentre ("Control_TUNE"); },
                           [] (KeyboardUse& t) { t.type (juce::KeyPress (juce::KeyPress::escapeKey)); },
                           [] (KeyboardUse& t) { return &t.component ("TuningPanel"); },
                           { "KEY", "SCALE" },
                           "Control_TUNE",
                           cardTabOrder() };

const Overlay finishCallOut { "finish call-out",
                              [] (KeyboardUse& t)
                              {
                                  t.clickCentre ("FinishButton");
                                  settle (250); // the call-out ignores dismissal in its first 200 ms
                              },
                              [] (KeyboardUse& t)
                              {
                                  t.type (juce::KeyPress (juce::KeyPress::escapeKey));
                                  settle (50);
                              },
                              [] (KeyboardUse& t) -> juce::Component* { return openCallOut (t.harness); },
                              { "DETAIL", "HUMANIZE", "SMOOTH" },
                              "FinishButton",
                              { "Control_DETAIL", "Control_HUMANIZE", "Control_SMOOTH" } };

const std::array<const Overlay*, 3> overlays { &aboutPage, &tuningCard, &finishCallOut };

TEST_F (KeyboardUse, OverlaysKeepEveryKeyFromWhatTheyCover)
{
    struct Keys { const char* name; juce::KeyPress prefix; int prefixCount; };
    const std::array<Keys, 3> prefixes { { { "no Tab", tab, 0 }, { "Tab x 30", tab, 30 }, { "Shift+Tab x 30", shiftTab, 30 } } };
    const std::array<std::pair<const char*, juce::KeyPress>, 6> finalKeys { {
        { "End", juce::KeyPress (juce::KeyPress::endKey) },
        { "Home", juce::KeyPress (juce::KeyPress::homeKey) },
        { "Up", juce::KeyPress (juce::KeyPress::upKey) },
        { "Down", juce::KeyPress (juce::KeyPress::downKey) },
        { "Return", juce::KeyPress (juce::KeyPress::returnKey) },
        { "Space", juce::KeyPress (juce::KeyPress::spaceKey, 0, ' ') },
    } };

    setContinuousParametersHalfway (harness.processor);

    for (const auto* overlay : overlays)
        for (const auto& prefix : prefixes)
            for (const auto& [keyName, key] : finalKeys)
            {
                SCOPED_TRACE (juce::String (overlay->name) + ": " + prefix.name + ", then " + keyName);
                const auto before = values();
                overlay->open (*this);
                ASSERT_TRUE (overlay->isOpen (*this));

                type (prefix.prefix, prefix.prefixCount);
                EXPECT_TRUE (overlay->holdsFocus (*this)) << "focus on " << focusedName();
                type (key);
                settle();

                EXPECT_EQ (moved (before, values(), overlay->ownParameters), juce::StringArray()) << "while open";
                // Return may have closed it (BACK, DONE); otherwise the focus is still inside.
                if (overlay->isOpen (*this))
                {
                    EXPECT_TRUE (overlay->holdsFocus (*this)) << "focus on " << focusedName();
                    overlay->close (*this);
                }
                settle();
                ASSERT_FALSE (overlay->isOpen (*this));
                EXPECT_EQ (moved (before, values(), overlay->ownParameters), juce::StringArray()) << "after closing";
            }
}

TEST_F (KeyboardUse, TabAndShiftTabGoRoundTheOpenOverlaysOwnButtons)
{
    for (const auto* overlayPointer : overlays)
    {
        const auto& overlay = *overlayPointer;
        SCOPED_TRACE (overlay.name);
        overlay.open (*this);
        ASSERT_TRUE (overlay.isOpen (*this));

        // From where opening put the focus, two rounds forwards, then one backwards.
        const auto count = overlay.tabOrder.size();
        std::vector<juce::String> forwards, backwards;
        for (size_t i = 0; i < 2 * count; ++i)
        {
            type (tab);
            forwards.push_back (focusedName());
        }
        for (size_t i = 0; i < count; ++i)
        {
            type (shiftTab);
            backwards.push_back (focusedName());
        }

        const auto start = std::find (overlay.tabOrder.begin(), overlay.tabOrder.end(), forwards.front());
        ASSERT_NE (start, overlay.tabOrder.end()) << forwards.front();
        const auto first = (size_t) std::distance (overlay.tabOrder.begin(), start);
        for (size_t i = 0; i < forwards.size(); ++i)
            EXPECT_EQ (forwards[i], overlay.tabOrder[(first + i) % count]) << "Tab " << i + 1;
        for (size_t i = 0; i < backwards.size(); ++i)
            EXPECT_EQ (backwards[i], overlay.tabOrder[(first + 2 * count - 2 - i) % count]) << "Shift+Tab " << i + 1;

        overlay.close (*this);
        settle();
        ASSERT_FALSE (overlay.isOpen (*this));
    }
}

TEST_F (KeyboardUse, ClosingPutsTheFocusBackOnWhatOpenedTheOverlay)
{
    for (const auto* overlay : overlays)
    {
        SCOPED_TRACE (overlay->name);
        overlay->open (*this);
        type (tab, 3);
        overlay->close (*this);
        settle();
        ASSERT_FALSE (overlay->isOpen (*this));
        EXPECT_EQ (focusedName(), overlay->focusAfterClosing);
    }
}

TEST_F (KeyboardUse, EscapeClosesTheCardWhereverTheFocusIsInside)
{
    for (int tabs : { 0, 1, 5, 17, 18, 30 })
    {
        SCOPED_TRACE (juce::String (tabs) + " Tabs");
        component ("Control_TUNE").grabKeyboardFocus();
        type (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (component ("TuningPanel").isVisible());

        type (tab, tabs);
        type (juce::KeyPress (juce::KeyPress::escapeKey));

        EXPECT_FALSE (component ("TuningPanel").isVisible());
        EXPECT_EQ (focusedName(), "Control_TUNE");
    }
}

TEST_F (KeyboardUse, TheMainWindowTabsThroughEveryControlAndButton)
{
    const std::vector<juce::String> order { "AboutButton", "ModeButton_A", "ModeButton_B", "ModeButton_C", "ModeButton_D",
                                            "PowerButton", "FinishButton", "Control_BODY", "Control_PLESSA",
                                            "Control_MELODY", "Control_TUNE", "Control_HARMONY", "Control_AIR",
                                            "Control_MIX" };
    clickCentre ("Control_MIX");

    for (size_t i = 0; i < order.size(); ++i)
    {
        type (tab);
        EXPECT_EQ (focusedName(), order[i]) << "Tab " << i + 1;
    }
}

TEST_F (KeyboardUse, RightClickLeavesTheFocusWhereItWas)
{
    // The focus sits on `focused`; after a right-click on `target` (at its centre, or at `point` on
    // the window) Down still lowers the focused control by 0.01, and the target's parameter stays.
    struct Row { const char* focused; const char* target; juce::Point<float> point; const char* focusedParameter; const char* targetParameter; };
    const std::array<Row, 10> rows { {
        { "Control_MIX", "Control_BODY", {}, "MIX", "BODY" },
        { "Control_MIX", "Control_PLESSA", {}, "MIX", "PLESSA" },
        { "Control_MIX", "Control_MELODY", {}, "MIX", "MELODY" },
        { "Control_MIX", "Control_HARMONY", {}, "MIX", "HARMONY" },
        { "Control_MIX", "Control_AIR", {}, "MIX", "AIR" },
        { "Control_BODY", "Control_MIX", {}, "BODY", "MIX" },
        { "Control_MIX", "ModeButton_A", {}, "MIX", nullptr },   // a program keeps MIX
        { "Control_MIX", "PowerButton", {}, "MIX", nullptr },
        { "Control_HARMONY", nullptr, { 280.0f, 95.0f }, "HARMONY", nullptr },   // the background
        { "Control_HARMONY", nullptr, { 200.0f, 15.0f }, "HARMONY", nullptr },   // a label, which lets clicks through
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.focused) + ", right-click on " + (row.target != nullptr ? row.target : "the window"));
        EditorHarness local;
        setContinuousParametersHalfway (local.processor);
        auto& focused = local.get<juce::Component> (row.focused);
        local.click (focused, focused.getLocalBounds().getCentre().toFloat());
        ASSERT_EQ (focusedName(), row.focused);

        auto& target = row.target != nullptr ? local.get<juce::Component> (row.target) : *local.editor;
        const auto point = row.target != nullptr ? target.getLocalBounds().getCentre().toFloat() : row.point;
        const auto targetBefore = row.targetParameter != nullptr ? local.parameter (row.targetParameter).getValue() : 0.0f;
        local.click (target, point, EditorHarness::right());
        pumpMessages();

        EXPECT_EQ (focusedName(), row.focused);
        const auto focusedBefore = local.parameter (row.focusedParameter).getValue();
        local.typeKey (juce::KeyPress (juce::KeyPress::downKey));
        EXPECT_NEAR (local.parameter (row.focusedParameter).getValue(), focusedBefore - 0.01f, 1.0e-6f);
        if (row.targetParameter != nullptr)
        {
            EXPECT_EQ (local.parameter (row.targetParameter).getValue(), targetBefore);
        }
    }
}

TEST_F (KeyboardUse, RightClickInsideAnOverlayLeavesItsFocusAlone)
{
    // Points clear of buttons and texts: the card's top-left corner, the page's right margin.
    struct Row { const Overlay* overlay; const char* focused; const char* target; juce::Point<float> point; };
    const std::array<Row, 4> rows { {
        { &tuningCard, "KeyChoice_3", "TuningPanel", {} },
        { &tuningCard, "KeyChoice_3", "KeyChoice_7", { 20.0f, 11.0f } },
        { &aboutPage, "AboutWebsiteButton", "AboutPage", { 548.0f, 150.0f } },
        { &finishCallOut, "Control_SMOOTH", "Control_HUMANIZE", { 38.0f, 47.0f } },
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.overlay->name) + ": " + row.focused + ", right-click on " + row.target);
        row.overlay->open (*this);
        for (int i = 0; i < 20 && focusedName() != row.focused; ++i)
            type (tab);
        ASSERT_EQ (focusedName(), row.focused);

        auto& target = component (row.target);
        const auto point = juce::String (row.target) == "TuningPanel"
                               ? dynamic_cast<TuningPanel&> (target).card.getPosition().toFloat() + juce::Point<float> (8.0f, 8.0f)
                               : row.point;
        harness.click (target, point, EditorHarness::right());
        pumpMessages();

        EXPECT_TRUE (row.overlay->isOpen (*this));
        EXPECT_EQ (focusedName(), row.focused);
        row.overlay->close (*this);
        settle();
    }
}

/** How much whiter a pixel of one image is than the same pixel of another: white laid over the
    palette's cyans raises the red channel most. */
int whiterBy (const juce::Image& a, const juce::Image& b, juce::Point<int> p)
{
    return (int) a.getPixelAt (p.x, p.y).getRed() - (int) b.getPixelAt (p.x, p.y).getRed();
}

TEST_F (KeyboardUse, TheFocusMarkShowsAfterTabAndNotAfterAClick)
{
    // The mark is a 1 px outline along the edge of a control or the brand button, and 2 px inside a
    // pill button's edge (clear of a toggled button's own outline): the middle of its top side turns
    // white at 60 % over what lies there. Tab starts from what a click on `start` focused (FINISH
    // opens the call-out with its first knob focused). A click on the background takes the mark
    // away; a click on a control focuses the control without one.
    struct Row { const char* target; const char* start; bool clickTargetItself; int markInset; };
    const std::array<Row, 8> rows { {
        { "AboutButton", "Control_MIX", false, 0 }, { "ModeButton_B", "Control_MIX", false, 2 },
        { "PowerButton", "Control_MIX", false, 2 }, { "FinishButton", "Control_MIX", false, 2 },
        { "Control_BODY", "Control_MIX", true, 0 }, { "Control_TUNE", "Control_MIX", true, 0 },
        { "Control_MIX", "Control_AIR", true, 0 }, { "Control_HUMANIZE", "FinishButton", true, 0 },
    } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.target);
        EditorHarness local;
        local.tick();
        const auto inCallOut = juce::String (row.target) == "Control_HUMANIZE";
        const auto clickOn = [&local] (juce::Component& c, juce::Point<float> p) { local.click (c, p); settle(); };

        // A mouse user's state: something focused by a click, nothing marked.
        auto& start = local.get<juce::Component> (row.start);
        clickOn (start, start.getLocalBounds().getCentre().toFloat());

        auto* root = inCallOut ? static_cast<juce::Component*> (openCallOut (local)) : local.editor.get();
        ASSERT_NE (root, nullptr);
        auto& target = local.get<juce::Component> (row.target);
        const auto edge = root->getLocalPoint (&target, juce::Point<int> (target.getWidth() / 2, row.markInset));
        const auto shoot = [root] { return root->createComponentSnapshot (root->getLocalBounds(), true, 1.0f); };
        const auto plain = shoot();

        for (int i = 0; i < 20 && focusedName() != row.target; ++i)
            local.typeKey (tab);
        ASSERT_EQ (focusedName(), row.target);
        settle();
        EXPECT_GT (whiterBy (shoot(), plain, edge), 40) << "no mark after Tab";

        if (row.clickTargetItself)
            clickOn (target, { 3.0f, 3.0f });
        else
            clickOn (*local.editor, { 280.0f, 95.0f });

        EXPECT_EQ (focusedName(), row.target);
        EXPECT_EQ (whiterBy (shoot(), plain, edge), 0) << "a mark after a click";
    }
}

} // namespace
} // namespace tavrin::test
