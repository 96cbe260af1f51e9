// Opening the relay connection from its URL: the URL check, the relay socket
// (TCP, proxy, TLS) and the opening handshake, all within one time limit.
#pragma once

#include "internal/errors/error.h"
#include "internal/ws/connection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace qv::ws {

// The whole opening, from name resolution to the handshake's answer, must end
// within this time; otherwise it fails with "i/o timeout" (timeout).
inline constexpr std::chrono::seconds kOpeningLimit{45};

using DialDone = std::function<void(Result<std::shared_ptr<Connection>>)>;

// Opens a connection to serverURL (scheme ws or wss, in any case, and no user
// information: otherwise "malformed ws or wss URL"; a text that is no URL
// fails with the URL parser's error). Calls done on the loop exactly once.
void dial(std::string_view serverURL, DialDone done);

}  // namespace qv::ws
