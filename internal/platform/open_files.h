// How many descriptors the process may hold open at once.
#pragma once

namespace qv::platform {

// Raises the process's limit on open files from its soft value to the hard
// value the system allows, so that thousands of requests in flight (a socket
// each) do not run into a soft limit left at a low default (often 1024). Does
// nothing on Windows, where sockets are not counted against such a limit.
void raiseOpenFileLimit();

}  // namespace qv::platform
