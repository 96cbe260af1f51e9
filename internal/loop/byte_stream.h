// An established, ordered byte stream (TCP, or TLS over TCP) driven by the
// event loop. The relay connection speaks WebSocket over one of these.
#pragma once

#include "internal/errors/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace qv::loop {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads at least one byte into `into` and calls done with the count, or with
    // an error; the orderly end of the stream is endOfStream(). One read at
    // a time; `into` must stay valid until done is called.
    virtual void readSome(std::span<std::uint8_t> into, std::function<void(Result<std::size_t>)> done) = 0;

    // Writes every byte of data and then calls done, or calls it with the error
    // that stopped the write. One write at a time; data must stay valid until
    // done is called.
    virtual void writeAll(std::span<const std::uint8_t> data, std::function<void(Status)> done) = 0;

    // Ends the connection: for TLS a close-notify is sent first and given at most
    // 5 seconds. Operations still pending, and any started later, complete with
    // closedStreamError(). Idempotent.
    virtual void close() = 0;
};

// An operation on a stream this side has closed.
inline Error closedStreamError() { return Error("use of closed network connection", Error::Kind::closed); }

}  // namespace qv::loop
