#include "internal/platform/sockets.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

namespace qv::platform {

#ifdef _WIN32

// Windows gives sockets no identity beyond their handle; the loop's waits
// there keep no state in the system between two waits, so nothing is lost by
// registering a socket afresh each time.
std::optional<SocketIdentity> socketIdentity(NativeSocket) { return std::nullopt; }

Status keepAlive(NativeSocket socket, int idleSeconds) {
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(idleSeconds) * 1000;
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
        return Error("keep-alive: " + std::system_category().message(WSAGetLastError()));
    }
    return {};
}

#else

std::optional<SocketIdentity> socketIdentity(NativeSocket socket) {
    struct stat status {};
    if (fstat(static_cast<int>(socket), &status) != 0) return std::nullopt;
    return SocketIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Status keepAlive(NativeSocket socket, int idleSeconds) {
    int fd = static_cast<int>(socket);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idleSeconds, sizeof idleSeconds) != 0) {
        return Error("keep-alive: " + std::generic_category().message(errno));
    }
    return {};
}

#endif

}  // namespace qv::platform
