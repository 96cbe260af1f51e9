/*
 * Turns WebSocket frames into bytes and back, without doing any stream I/O. Outgoing text goes
 * through frameMessage, which fills the caller's buffer with masked frames, while replies to the
 * server are built by closePayload and controlFrame. For incoming bytes, parseFrameHeader only
 * decodes; headerViolations, exceedsReadLimit and parseClosePayload then judge what it found, so a
 * caller has to run them before acting on a frame. The only state kept between calls is a
 * per-thread reserve of mask keys.
 */
#include "internal/ws/frame.h"

#include "internal/platform/platform.h"
#include "internal/text/utf8.h"

#include <algorithm>
#include <cstring>

namespace qv::ws {
namespace {

constexpr std::uint8_t kFinBit = 0x80;
constexpr std::uint8_t kRsv1Bit = 0x40;
constexpr std::uint8_t kRsv2Bit = 0x20;
constexpr std::uint8_t kRsv3Bit = 0x10;
// Same value as kFinBit, but it belongs to the second header byte, above the 7-bit length.
constexpr std::uint8_t kMaskBit = 0x80;

// A data frame of at most kMaxDataFramePayload bytes has a 16-bit length.
constexpr std::size_t kDataFrameHeaderSize = 2 + 2 + 4;
// frameMessage writes at most this many frames per call.
constexpr std::size_t kFramesPerBatch = 64;

// Writes the header of a masked frame with size payload bytes; returns its size.
std::size_t writeMaskedHeader(Opcode opcode, bool fin, std::size_t size, const MaskKey& key, std::uint8_t* out) {
    FrameHeader header;
    header.fin = fin;
    header.opcode = opcode;
    header.masked = true;
    header.maskKey = key;
    header.payloadLength = size;
    return encodeFrameHeader(header, std::span<std::uint8_t, kMaxFrameHeaderSize>(out, kMaxFrameHeaderSize));
}

// Returns null for a code without a name, such as 3000; closeErrorText then leaves out the
// parentheses.
const char* closeCodeName(int code) {
    switch (code) {
        case 1000: return "normal";
        case 1001: return "going away";
        case 1002: return "protocol error";
        case 1003: return "unsupported data";
        case 1005: return "no status";
        case 1006: return "abnormal closure";
        case 1007: return "invalid payload data";
        case 1008: return "policy violation";
        case 1009: return "message too big";
        case 1010: return "mandatory extension missing";
        case 1011: return "internal server error";
        case 1015: return "TLS handshake error";
        default: return nullptr;
    }
}

// Fresh keys for the next frames, taken from a reserve that one call to the
// system's random source fills: a call per frame would cost more than the
// frame itself (on Linux, a system call to check for a fork on every call).
// The keys stay unpredictable: every byte still comes from that source.
void drawMaskKeys(MaskKey* keys, std::size_t count) {
    constexpr std::size_t kReserveKeys = 256;
    thread_local MaskKey reserve[kReserveKeys];
    // Starts at the end of the reserve, so the first draw on each thread fills it before a key is
    // handed out.
    thread_local std::size_t next = kReserveKeys;
    for (std::size_t i = 0; i < count; ++i) {
        if (next == kReserveKeys) {
            platform::randomBytes(reserve[0].data(), sizeof reserve);
            next = 0;
        }
        keys[i] = reserve[next++];
    }
}

}  // namespace

std::size_t encodeFrameHeader(const FrameHeader& header, std::span<std::uint8_t, kMaxFrameHeaderSize> out) {
    out[0] = static_cast<std::uint8_t>((header.fin ? kFinBit : 0) | (header.rsv1 ? kRsv1Bit : 0) |
                                       (header.rsv2 ? kRsv2Bit : 0) | (header.rsv3 ? kRsv3Bit : 0) |
                                       (static_cast<std::uint8_t>(header.opcode) & 0x0F));
    std::uint8_t mask = header.masked ? kMaskBit : 0;
    std::size_t n = 2;
    std::uint64_t len = header.payloadLength;
    // The shortest length form that fits is used, high byte first. A length of 300 gives 126 in
    // the 7-bit field, then 0x01 0x2C, so a masked header takes 2 + 2 + 4 = 8 bytes.
    if (len <= 125) {
        out[1] = static_cast<std::uint8_t>(mask | len);
    } else if (len <= 0xFFFF) {
        out[1] = mask | 126;
        out[2] = static_cast<std::uint8_t>(len >> 8);
        out[3] = static_cast<std::uint8_t>(len);
        n = 4;
    } else {
        out[1] = mask | 127;
        for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(len >> (56 - 8 * i));
        n = 10;
    }
    if (header.masked) {
        std::memcpy(&out[n], header.maskKey.data(), 4);
        n += 4;
    }
    return n;
}

std::size_t parseFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& header) {
    if (bytes.size() < 2) return 0;
    std::uint8_t b0 = bytes[0], b1 = bytes[1];
    std::uint8_t len7 = b1 & 0x7F;
    std::size_t lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    bool masked = (b1 & kMaskBit) != 0;
    std::size_t size = 2 + lengthBytes + (masked ? 4 : 0);
    // Zero means that more bytes are needed. The header is not touched until all of it is there,
    // so the caller can keep the bytes and parse again from the same start.
    if (bytes.size() < size) return 0;

    header.fin = (b0 & kFinBit) != 0;
    header.rsv1 = (b0 & kRsv1Bit) != 0;
    header.rsv2 = (b0 & kRsv2Bit) != 0;
    header.rsv3 = (b0 & kRsv3Bit) != 0;
    header.opcode = static_cast<Opcode>(b0 & 0x0F);
    header.masked = masked;
    std::uint64_t len = len7;
    if (lengthBytes) {
        len = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) len = (len << 8) | bytes[2 + i];
    }
    header.payloadLength = len;
    // The caller may reuse one header for frame after frame, so a key from an earlier one must not
    // linger.
    header.maskKey = {};
    if (masked) std::memcpy(header.maskKey.data(), &bytes[2 + lengthBytes], 4);
    return size;
}

void maskCopy(const std::uint8_t* src, std::uint8_t* dst, std::size_t size, const MaskKey& key) {
    // Eight bytes at a time: the key repeats every four, so a doubled key
    // lines up with every 8-byte word of the payload.
    std::uint8_t doubled[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
    std::uint64_t key8;
    // Key and payload words are both loaded with memcpy, so the XOR pairs the right bytes in
    // either byte order and src and dst need no alignment.
    std::memcpy(&key8, doubled, 8);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, src + i, 8);
        word ^= key8;
        std::memcpy(dst + i, &word, 8);
    }
    // Here i is a multiple of 8, so the tail starts again at key byte 0. With 13 bytes, one word
    // covers 0 to 7 and this loop does 8 to 12. Each byte is read before it is overwritten, so src
    // and dst may be the same buffer, as in frameMessage.
    for (; i < size; ++i) dst[i] = src[i] ^ key[i & 3];
}

FramedBatch frameMessage(const OutgoingText& message, std::size_t offset, std::span<std::uint8_t> out) {
    // Count the frames first so that their keys are drawn at once.
    std::size_t frames = 0, room = out.size(), at = offset;
    // The body runs once even for an empty message, which still needs one frame, with no payload
    // and FIN set. The offset must not exceed the message size, or the subtraction would wrap.
    do {
        std::size_t size = std::min(kMaxDataFramePayload, message.size() - at);
        // A frame that does not fit whole is left for the next call rather than made smaller. If
        // not even the first fits, no bytes are written and nextOffset stays at offset.
        if (room < kDataFrameHeaderSize + size) break;
        room -= kDataFrameHeaderSize + size;
        at += size;
        ++frames;
    } while (at < message.size() && frames < kFramesPerBatch);

    MaskKey keys[kFramesPerBatch];
    drawMaskKeys(keys, frames);
    FramedBatch batch;
    batch.nextOffset = offset;
    for (std::size_t i = 0; i < frames; ++i) {
        std::size_t size = std::min(kMaxDataFramePayload, message.size() - batch.nextOffset);
        bool fin = batch.nextOffset + size == message.size();
        // Only the frame at offset 0 carries the text opcode. A message of two full payloads plus
        // 10 bytes leaves as text, continuation, continuation, with FIN on the last, even when the
        // frames are spread over several calls.
        Opcode opcode = batch.nextOffset == 0 ? Opcode::text : Opcode::continuation;
        std::uint8_t* frame = out.data() + batch.bytes;
        std::uint8_t* payload = frame + writeMaskedHeader(opcode, fin, size, keys[i], frame);
        message.copy(batch.nextOffset, std::span(payload, size));
        maskCopy(payload, payload, size, keys[i]);
        batch.bytes += static_cast<std::size_t>(payload - frame) + size;
        batch.nextOffset += size;
        batch.finished = fin;
    }
    return batch;
}

std::string controlFrame(Opcode opcode, std::string_view payload) {
    std::uint8_t frame[kMaxFrameHeaderSize + kMaxControlPayload];
    MaskKey key;
    drawMaskKeys(&key, 1);
    // A longer payload is cut, which keeps the frame inside the stack buffer and within the limit
    // for control frames.
    std::size_t size = std::min(payload.size(), kMaxControlPayload);
    std::size_t n = writeMaskedHeader(opcode, true, size, key, frame);
    maskCopy(reinterpret_cast<const std::uint8_t*>(payload.data()), frame + n, size, key);
    return std::string(reinterpret_cast<const char*>(frame), n + size);
}

// Gathers every finding instead of stopping at the first, since the joined text goes into both the
// close frame and the read error. A masked text frame with RSV1 set outside a message gives "RSV1
// set, bad MASK". An empty result means the header is acceptable.
std::string headerViolations(const FrameHeader& header, bool messageOpen) {
    std::string found;
    auto add = [&](std::string_view finding) {
        if (!found.empty()) found += ", ";
        found += finding;
    };
    if (header.rsv1) add("RSV1 set");
    if (header.rsv2) add("RSV2 set");
    if (header.rsv3) add("RSV3 set");
    switch (header.opcode) {
        case Opcode::continuation:
            if (!messageOpen) add("continuation after FIN");
            break;
        case Opcode::text:
        case Opcode::binary:
            if (messageOpen) add("data before FIN");
            break;
        default:
            // Unknown opcodes land here along with the control ones, and skip the control checks.
            if (!isControl(header.opcode)) {
                add("bad opcode " + std::to_string(static_cast<int>(header.opcode)));
                break;
            }
            if (header.payloadLength > kMaxControlPayload) add("len > 125 for control");
            if (!header.fin) add("FIN not set on control");
    }
    if (header.masked) add("bad MASK");
    return found;
}

// Only the 8-byte length form can set the top bit, which the protocol requires to be zero.
bool exceedsReadLimit(const FrameHeader& header) { return (header.payloadLength >> 63) != 0; }

Error readLimitError() { return Error("websocket: read limit exceeded"); }

// Codes such as 1005, 1006 and 1015 are refused because they are reserved for local reports and
// may not travel in a close frame.
bool acceptableCloseCode(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

Result<CloseFrame> parseClosePayload(std::string_view payload) {
    CloseFrame frame;
    // Without two bytes there is no code to read, so the frame goes back as constructed, with no
    // check run.
    if (payload.size() < 2) return frame;
    // The casts stop a signed char from spreading its sign bit over the code. Bytes 0x03 0xE8 give
    // 3 * 256 + 232 = 1000.
    frame.code = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
    if (!acceptableCloseCode(frame.code)) return Error("bad close code " + std::to_string(frame.code));
    frame.reason = payload.substr(2);
    if (!text::validUtf8(frame.reason)) return Error("invalid utf8 payload in close frame");
    return frame;
}

std::string closePayload(int code, std::string_view reason) {
    // This code stands for a missing status and may not be sent, so the payload stays empty.
    if (code == kCloseNoStatus) return {};
    std::string payload;
    payload += static_cast<char>((code >> 8) & 0xFF);
    payload += static_cast<char>(code & 0xFF);
    // The code takes two bytes of the control limit; cutting the reason here means controlFrame
    // has nothing left to cut.
    payload += reason.substr(0, kMaxControlPayload - 2);
    return payload;
}

// Code 1000 with reason "bye" gives "websocket: close 1000 (normal): bye"; code 3000 without a
// reason gives "websocket: close 3000".
std::string closeErrorText(int code, std::string_view reason) {
    std::string text = "websocket: close " + std::to_string(code);
    if (const char* name = closeCodeName(code)) text.append(" (").append(name).append(")");
    if (!reason.empty()) text.append(": ").append(reason);
    return text;
}

}  // namespace qv::ws
