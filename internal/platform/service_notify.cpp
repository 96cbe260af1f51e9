#include "internal/platform/service_notify.h"

#include "internal/platform/platform.h"
#include "internal/platform/windows_service.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#endif

namespace qv::platform {

namespace {

// The size of sockaddr_un's sun_path on Linux, the only system that the
// notifications go out on.
constexpr std::size_t kSunPathSize = 108;

}  // namespace

std::optional<std::string> notifySocketAddress(std::string_view value) {
    std::string address;
    if (value.starts_with('/')) {
        address.assign(value);
        address += '\0';
    } else if (value.starts_with('@')) {
        address += '\0';
        address += value.substr(1);
    } else {
        return std::nullopt;
    }
    if (address.size() > kSunPathSize) return std::nullopt;
    return address;
}

#ifdef _WIN32

// The Windows service control manager has no status text: what a Linux
// manager shows there goes to the Event Log with every other line.
void notifyReady() { reportServiceRunning(); }

void notifyStatus(std::string_view) {}

#else

static_assert(sizeof(sockaddr_un::sun_path) == kSunPathSize);

namespace {

void notify(std::string_view message) {
    // Read at the first notification and kept, as the program reads all of its
    // environment once.
    static const std::optional<std::string> target = notifySocketAddress(environmentVariable("NOTIFY_SOCKET"));
    if (!target) return;
    // A socket of its own for each notification: they come once per change of
    // the link, too seldom for a socket kept open to pay its way.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target->data(), target->size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target->size());
    // A manager that has stopped reading fills the socket's queue; waiting for
    // room there would stall the event loop that every request runs on.
    ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
}

}  // namespace

void notifyReady() { notify("READY=1"); }

void notifyStatus(std::string_view text) {
    std::string message = "STATUS=";
    message.reserve(message.size() + text.size());
    for (char c : text) message += c == '\n' || c == '\r' || c == '\0' ? ' ' : c;
    notify(message);
}

#endif

}  // namespace qv::platform
