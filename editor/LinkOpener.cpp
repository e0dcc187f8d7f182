#include "editor/LinkOpener.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <signal.h>
 #include <spawn.h>
 #include <sys/stat.h>
 #include <sys/wait.h>
 #include <unistd.h>

 #include <algorithm>
 #include <array>
 #include <cerrno>
 #include <cstdlib>
 #include <string>

extern char** environ;
#endif

namespace tavrin
{

#if JUCE_LINUX
namespace
{

/** setsid(1) from util-linux: its --fork makes the opener a grandchild and it exits at once. */
constexpr std::array<const char*, 2> setsidPaths { "/usr/bin/setsid", "/bin/setsid" };
/** The openers tried, by name on PATH: the desktop's own, then Debian's default browser. */
constexpr std::array<const char*, 2> openerNames { "xdg-open", "x-www-browser" };

bool isExecutableFile (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

/** The first of the openers found in an absolute folder of PATH, or empty. */
std::string findOpener()
{
    const char* path = std::getenv ("PATH");
    const std::string folders = path != nullptr ? path : "";

    for (const auto* name : openerNames)
    {
        for (size_t start = 0; start <= folders.size();)
        {
            const auto end = std::min (folders.find (':', start), folders.size());
            const auto folder = folders.substr (start, end - start);
            start = end + 1;

            // A relative entry would depend on the host's working folder.
            if (folder.empty() || folder.front() != '/')
                continue;

            const auto candidate = folder + "/" + name;
            if (isExecutableFile (candidate))
                return candidate;
        }
    }

    return {};
}

const char* findSetsid()
{
    for (const auto* candidate : setsidPaths)
        if (isExecutableFile (candidate))
            return candidate;

    return nullptr;
}

/** Starts setsid --fork opener address with default signals, stdin from /dev/null and none of the
    host's other files, and waits for setsid, which returns as soon as it has forked. */
bool spawnDetached (const char* setsid, const std::string& opener, const char* address)
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_init (&actions);

    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
 #ifdef __GLIBC__
  #if __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
  #endif
 #endif

    char* const argv[] { const_cast<char*> ("setsid"), const_cast<char*> ("--fork"),
                         const_cast<char*> (opener.c_str()), const_cast<char*> (address), nullptr };
    pid_t child = -1;
    const auto spawned = posix_spawn (&child, setsid, &actions, &attributes, argv, environ) == 0;

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (! spawned)
        return false;

    int status = 0;
    pid_t waited = -1;
    do
        waited = ::waitpid (child, &status, 0);
    while (waited < 0 && errno == EINTR);

    // A host that reaps every child itself (or ignores SIGCHLD) leaves nothing here to wait for.
    if (waited < 0)
        return errno == ECHILD;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

} // namespace

bool openInBrowser (const char* address)
{
    if (address == nullptr)
        return false;

    const auto opener = findOpener();
    const auto* setsid = findSetsid();

    if (opener.empty() || setsid == nullptr)
        return false;

    return spawnDetached (setsid, opener, address);
}

#else

bool openInBrowser (const char* address)
{
    return address != nullptr && juce::URL (address).launchInDefaultBrowser();
}

#endif

} // namespace tavrin
