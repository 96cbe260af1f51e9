// The opening handshake of the relay link's WebSocket, without I/O: the
// upgrade request this client sends and the check of the server's answer.
#pragma once

#include "internal/errors/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::ws {

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
std::string newHandshakeKey();

// The whole upgrade request: a GET of requestUri with the fields Host (host as
// the URL writes it), User-Agent, Connection, Sec-WebSocket-Key,
// Sec-WebSocket-Version and Upgrade, and nothing else.
std::string handshakeRequest(std::string_view host, std::string_view requestUri, std::string_view userAgent,
                             std::string_view key);

// The Sec-WebSocket-Accept value a server must answer key with.
std::string acceptValue(std::string_view key);

// Every answer that is not a valid upgrade fails with this error.
Error badHandshake();

// An answer head larger than this is refused rather than buffered.
inline constexpr std::size_t kMaxAnswerHeadSize = 64 * 1024;

// Reads the server's answer to the upgrade request as its bytes arrive and
// judges it once its head is complete: status 101, an Upgrade field holding
// the token websocket, a Connection field holding the token upgrade (tokens
// and field names compared without regard to case) and the accept value of
// the key.
class HandshakeAnswer {
public:
    explicit HandshakeAnswer(std::string_view key) : expectedAccept_(acceptValue(key)) {}

    // Takes the next bytes received and returns how many of them belong to the
    // head: all of them while it is incomplete, fewer once it ends (what
    // follows is the first frames). Fails with badHandshake() on a head that
    // is not a valid upgrade or grows beyond kMaxAnswerHeadSize.
    Result<std::size_t> feed(std::string_view bytes);

    // The head has ended and was a valid upgrade.
    bool accepted() const { return accepted_; }

private:
    Status judge() const;

    std::string expectedAccept_;
    std::string head_;
    std::size_t lineStart_ = 0;  // where the line being received begins in head_
    bool accepted_ = false;
};

}  // namespace qv::ws
