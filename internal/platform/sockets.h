// What the event loop must know of the system's sockets that differs between
// systems.
#pragma once

#include "internal/errors/error.h"

#include <cstdint>
#include <optional>

namespace qv::platform {

// A socket's descriptor as the system numbers it (a SOCKET handle on Windows).
using NativeSocket = std::uintptr_t;

// What tells one open socket from another that later gets the same number: the
// system hands a closed socket's number to the next socket opened.
struct SocketIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const SocketIdentity&, const SocketIdentity&) = default;
};

// The identity of the socket that `socket` names now, or nothing where the
// system cannot tell (Windows, or a number that names nothing open). Costs one
// system call.
std::optional<SocketIdentity> socketIdentity(NativeSocket socket);

// Turns TCP keep-alive on for a connected socket, its first probe after
// idleSeconds of silence and one every idleSeconds after that; the error
// names the system's reason when the socket refuses.
Status keepAlive(NativeSocket socket, int idleSeconds);

// Whether a socket whose connect failed shows that only as an exceptional
// condition (Windows), so that a wait for it to become writable must also wait
// for that condition; on Linux such a socket is readable and writable at once.
#ifdef _WIN32
inline constexpr bool kConnectFailureIsExceptional = true;
#else
inline constexpr bool kConnectFailureIsExceptional = false;
#endif

}  // namespace qv::platform
