#include "internal/platform/sockets.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qv::platform {

#ifdef _WIN32

// Windows gives sockets no identity beyond their handle; the loop's waits
// there keep no state in the system between two waits, so nothing is lost by
// registering a socket afresh each time.
std::optional<SocketIdentity> socketIdentity(NativeSocket) { return std::nullopt; }

#else

std::optional<SocketIdentity> socketIdentity(NativeSocket socket) {
    struct stat status {};
    if (fstat(static_cast<int>(socket), &status) != 0) return std::nullopt;
    return SocketIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

#endif

}  // namespace qv::platform
