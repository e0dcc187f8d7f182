#pragma once

namespace tavrin
{

/** Opens a web address in the system's browser and returns whether the opener could be started.
    On Linux the opener (xdg-open, else x-www-browser, from PATH) is started in a session of its
    own through setsid's extra fork, with the address as its one argument and no shell between:
    the intermediate process is waited for at once, so nothing is left for the host to reap. */
bool openInBrowser (const char* address);

} // namespace tavrin
