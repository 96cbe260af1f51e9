// Notifications to the service manager that started the program: a manager
// that waits for them (systemd with Type=notify) names a Unix datagram socket
// in NOTIFY_SOCKET, and each notification is one datagram sent there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// Both notifications do nothing when NOTIFY_SOCKET was unset at the first one
// or names no socket the program can address. The variable is read once. On
// Windows the readiness goes to the service control manager when it started
// the program (windows_service.h), and the status text nowhere. A notification never waits: one the manager cannot take at once
// is dropped, and nothing is reported.

// Tells the service manager that the program is up ("READY=1"; on Windows,
// SERVICE_RUNNING).
void notifyReady();

// Tells the service manager the program's state in words ("STATUS=text"), as
// `systemctl status` shows it. Line breaks and NUL bytes in text go out as
// spaces: the manager reads every line of a datagram as an assignment of its
// own, and a text that carries a peer's words must not add any.
void notifyStatus(std::string_view text);

// The bytes that start sockaddr_un's sun_path for a NOTIFY_SOCKET value,
// exactly as many as the address length must count: a path ("/...") with its
// terminating NUL; a name in Linux's abstract namespace ("@name") as a NUL
// followed by the name, with none after it. Nothing for a value that is
// neither, or that sun_path cannot hold.
std::optional<std::string> notifySocketAddress(std::string_view value);

}  // namespace qv::platform
