#include "internal/platform/open_files.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace qv::platform {

#ifdef _WIN32

void raiseOpenFileLimit() {}

#else

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // A failure leaves the soft limit as it was: the program still runs, and
    // only a burst beyond it fails, with "too many open files".
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

#endif

}  // namespace qv::platform
