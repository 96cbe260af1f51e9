// The limits of the client's connections, the same on both roads: the
// engine's own pool and curl's.
#pragma once

#include <chrono>
#include <cstddef>

namespace qv::http {

// Name lookup and TCP connect, all addresses of the host together.
inline constexpr auto kConnectLimit = std::chrono::seconds(30);
// The TLS handshake, after the TCP connect (curl's road only: the engine speaks plain http).
inline constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// TCP keep-alive probes start after this many seconds of quiet.
inline constexpr int kKeepAliveSeconds = 30;
// An idle connection is closed after this long.
inline constexpr auto kIdleLimit = std::chrono::seconds(90);
// Idle connections kept, all hosts together.
inline constexpr std::size_t kIdleConnections = 100;

}  // namespace qv::http
