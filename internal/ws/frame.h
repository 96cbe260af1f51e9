// The WebSocket frame codec of the relay link: frame headers in and out, the
// masking of client frames, the checks on received frames and the close
// frame's payload and error text. Pure functions over bytes; the connection
// (connection.h) does the I/O.
#pragma once

#include "internal/errors/error.h"
#include "internal/ws/outgoing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv::ws {

// Any 4-bit value may arrive on the wire; the named ones are those the protocol defines.
enum class Opcode : std::uint8_t {
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10,
};

// Close, ping and pong: frames that may come between the frames of a message.
constexpr bool isControl(Opcode opcode) {
    return opcode == Opcode::close || opcode == Opcode::ping || opcode == Opcode::pong;
}

using MaskKey = std::array<std::uint8_t, 4>;

struct FrameHeader {
    bool fin = true;
    bool rsv1 = false;
    bool rsv2 = false;
    bool rsv3 = false;
    Opcode opcode = Opcode::text;
    bool masked = false;
    MaskKey maskKey{};
    std::uint64_t payloadLength = 0;
};

inline constexpr std::size_t kMaxFrameHeaderSize = 14;
inline constexpr std::size_t kMaxControlPayload = 125;
// Outgoing data messages are cut into frames of this many payload bytes.
inline constexpr std::size_t kMaxDataFramePayload = 4096;

// Writes the header's bytes to out and returns how many (2 to 14). The length
// takes the shortest of the 7-, 16- and 64-bit forms.
std::size_t encodeFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kMaxFrameHeaderSize> out);

// Reads the header at the front of bytes. Returns its size once all of its
// bytes are there (header then filled in), or 0 while more bytes are needed.
// Nothing is judged here: see headerViolations and exceedsReadLimit.
std::size_t parseFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& header);

// Writes src XOR key to dst (dst may equal src); unmasks as well as masks.
void maskCopy(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, const MaskKey& key);

// The next run of frames of one outgoing data message, written by frameMessage.
struct FramedBatch {
    std::size_t bytes = 0;       // bytes written to out
    std::size_t nextOffset = 0;  // where the next batch starts in the message
    bool finished = false;       // the frame with FIN has been written
};

// Frames the message from payload offset `offset` on into out: as many whole
// frames as fit (at least one must: out needs kMaxDataFramePayload + 8 bytes),
// each of kMaxDataFramePayload payload bytes but the last, the first with the
// text opcode, the others continuations, each masked with a fresh random key.
// An empty message is one empty text frame. The payload is produced in out
// and masked there, so the message need never exist as one text.
FramedBatch frameMessage(const OutgoingText& message, std::size_t offset, std::span<std::uint8_t> out);

// One whole control frame (payload of at most 125 bytes), masked with a fresh
// random key.
std::string controlFrame(Opcode opcode, std::string_view payload);

// The findings on a received frame header, joined by ", " in the order in
// which they are reported; empty for a sound header. messageOpen tells whether
// a fragmented data message has begun and not yet ended.
std::string headerViolations(const FrameHeader& header, bool messageOpen);

// A received length with its top bit set is more than this client can hold;
// reading then fails with readLimitError().
bool exceedsReadLimit(const FrameHeader& header);
Error readLimitError();

inline constexpr int kCloseNoStatus = 1005;
inline constexpr int kCloseAbnormal = 1006;
inline constexpr int kCloseProtocolError = 1002;

// Codes a peer may send in a close frame.
bool acceptableCloseCode(int code);

struct CloseFrame {
    int code = kCloseNoStatus;
    std::string reason;
};

// Reads the payload of a received close frame (kCloseNoStatus when it holds no
// code). The error is the finding on it, "bad close code N" or "invalid utf8
// payload in close frame", to be reported like those of headerViolations.
Result<CloseFrame> parseClosePayload(std::string_view payload);

// The payload of a close frame this client sends: the code and the reason,
// cut so that both fit in a control frame; nothing at all for kCloseNoStatus.
std::string closePayload(int code, std::string_view reason);

// "websocket: close 1000 (normal): bye": the code, its name when it has one,
// and the reason when there is one.
std::string closeErrorText(int code, std::string_view reason);

}  // namespace qv::ws
