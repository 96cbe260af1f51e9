// The relay socket: a TCP connection to the relay server's host and port (TLS
// for wss), directly or through the proxy the proxy rules pick for the relay,
// handed over as a byte stream for the WebSocket handshake and frames. The
// same network stack as the HTTP client: name resolution, proxies and TLS are
// libcurl's, in connect-only mode.
#pragma once

#include "internal/errors/error.h"
#include "internal/loop/byte_stream.h"
#include "internal/net/settings.h"
#include "internal/url/url.h"

#include <functional>
#include <memory>

namespace qv::net {

using DialDone = std::function<void(Result<std::unique_ptr<loop::ByteStream>>)>;

class RelayDial;

// A dial in progress; copies refer to the same dial.
class DialHandle {
public:
    DialHandle() = default;
    explicit DialHandle(std::weak_ptr<RelayDial> dial) : dial_(std::move(dial)) {}

    // Abandons the dial: done is never called, and whatever was connected is
    // closed. Nothing happens once done has been called.
    void cancel();

private:
    std::weak_ptr<RelayDial> dial_;
};

// Connects to relayUrl (scheme ws or wss) and calls done on the loop with the
// open stream or the error that stopped it. The proxy comes from the process's
// environment; a CONNECT answer other than 200 fails with its reason phrase.
// There is no time limit of its own: the caller bounds the dial.
DialHandle dialRelay(const url::Url& relayUrl, DialDone done);

// The same with explicit settings (proxy environment and trust store).
DialHandle dialRelay(const url::Url& relayUrl, const NetworkSettings& settings, DialDone done);

}  // namespace qv::net
