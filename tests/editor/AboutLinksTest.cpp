// The About page's links start the system's opener and leave no child process behind for the host
// to reap; a link that cannot open is ignored. A stand-in opener first on the PATH notes what it is
// given instead of starting a browser.

#include "editor/LinkOpener.h"
#include "tests/editor/EditorTestSupport.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tavrin::test
{
namespace
{

using AboutPage = TavrinPlessaAudioProcessorEditor::AboutPage;

struct ChildProcess
{
    int pid;
    char state;   // 'Z' for a zombie
};

/** This process's children, read from /proc. */
std::vector<ChildProcess> childProcesses()
{
    std::vector<ChildProcess> children;
    const auto self = ::getpid();

    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        std::ifstream file (entry.path() / "stat");
        std::string stat;
        std::getline (file, stat);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto close = stat.rfind (')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest (stat.substr (close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self)
            children.push_back ({ std::stoi (name), state });
    }

    return children;
}

/** Waits up to five seconds for the stand-in opener to have finished `count` runs. */
std::vector<juce::StringArray> waitForRuns (const FakeOpener& opener, size_t count)
{
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (opener.runs().size() < count && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    return opener.runs();
}

class AboutLinks : public ::testing::Test
{
protected:
    void openPageAndClickBothLinks()
    {
        auto& brand = harness.get<juce::Component> ("AboutButton");
        harness.click (brand, brand.getLocalBounds().getCentre().toFloat());
        ASSERT_TRUE (harness.get<AboutPage> ("AboutPage").isVisible());

        for (const auto* name : { "AboutWebsiteButton", "AboutAccountButton" })
        {
            auto& link = harness.get<juce::Component> (name);
            harness.click (link, link.getLocalBounds().getCentre().toFloat());
        }
        pumpMessages();
    }

    EditorHarness harness;
};

TEST_F (AboutLinks, BothLinksStartTheOpenerWithTheirAddressAndLeaveNoChild)
{
    const FakeOpener opener;
    ASSERT_TRUE (childProcesses().empty()) << "children before the clicks";

    openPageAndClickBothLinks();

    // setsid has forked the opener off and been waited for: the opener is nobody's child here.
    for (const auto& child : childProcesses())
        ADD_FAILURE() << "child " << child.pid << " in state " << child.state;

    const auto runs = waitForRuns (opener, 2);
    std::set<juce::String> opened;
    for (const auto& arguments : runs)
    {
        EXPECT_EQ (arguments.size(), 1) << arguments.joinIntoString (" | ");
        opened.insert (arguments.joinIntoString (" | "));
    }
    EXPECT_EQ (opened, (std::set<juce::String> { AboutPage::websiteAddress, AboutPage::accountAddress }));
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_TRUE (harness.get<AboutPage> ("AboutPage").isVisible()) << "a link leaves the page open";
}

TEST_F (AboutLinks, WithoutAnOpenerALinkIsIgnoredQuietly)
{
    const FakeOpener nothingOnPath (false);

    openPageAndClickBothLinks();

    EXPECT_TRUE (harness.get<AboutPage> ("AboutPage").isVisible());
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_FALSE (openInBrowser (AboutPage::websiteAddress));
}

TEST (LinkOpener, TheAddressReachesTheOpenerAsOneArgumentUntouchedByAnyShell)
{
    const FakeOpener opener;
    const char* address = "https://dravolin.example/a b;touch \"$HOME/x\" $(id) `id` | cat > /dev/null";

    ASSERT_TRUE (openInBrowser (address));

    const auto runs = waitForRuns (opener, 1);
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0], juce::StringArray (address));
    EXPECT_TRUE (childProcesses().empty());
}

} // namespace
} // namespace tavrin::test
