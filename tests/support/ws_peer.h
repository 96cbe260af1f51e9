// The relay server's side of a WebSocket, for tests and fuzz targets: its
// answer to the upgrade request, the frames it sends, and the client's frames
// split back out of what the client wrote.
#pragma once

#include "internal/ws/frame.h"
#include "internal/ws/handshake.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::testing {

// The value of a field in a request head written by this client.
inline std::string requestField(std::string_view head, std::string_view name) {
    std::string prefix = "\r\n" + std::string(name) + ": ";
    std::size_t at = head.find(prefix);
    if (at == std::string_view::npos) return {};
    at += prefix.size();
    return std::string(head.substr(at, head.find("\r\n", at) - at));
}

// A valid upgrade answer to the request.
inline std::string upgradeAnswer(std::string_view request) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + ws::acceptValue(requestField(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

struct WireFrame {
    ws::FrameHeader header;
    std::string payload;  // unmasked
};

// Splits encoded frames apart and unmasks their payloads; nothing when the
// bytes end inside a frame.
inline std::optional<std::vector<WireFrame>> splitFrames(std::string_view bytes) {
    std::vector<WireFrame> frames;
    while (!bytes.empty()) {
        WireFrame f;
        auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        std::size_t n = ws::parseFrameHeader(span, f.header);
        if (n == 0 || bytes.size() - n < f.header.payloadLength) return std::nullopt;
        f.payload.assign(bytes.substr(n, f.header.payloadLength));
        if (f.header.masked) {
            auto* p = reinterpret_cast<std::uint8_t*>(f.payload.data());
            ws::maskCopy(p, p, f.payload.size(), f.header.maskKey);
        }
        bytes.remove_prefix(n + f.payload.size());
        frames.push_back(std::move(f));
    }
    return frames;
}

inline std::optional<std::vector<WireFrame>> splitFrames(std::span<const std::uint8_t> bytes) {
    return splitFrames(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A frame as the server sends it: first is the first header byte (FIN, RSV
// bits and opcode); unmasked unless masked is set.
inline std::string serverFrame(std::uint8_t first, std::string_view payload, bool masked = false) {
    ws::FrameHeader h;
    h.fin = first & 0x80;
    h.rsv1 = first & 0x40;
    h.rsv2 = first & 0x20;
    h.rsv3 = first & 0x10;
    h.opcode = static_cast<ws::Opcode>(first & 0x0F);
    h.masked = masked;
    h.maskKey = {0x11, 0x22, 0x33, 0x44};
    h.payloadLength = payload.size();
    std::uint8_t head[ws::kMaxFrameHeaderSize];
    std::size_t n = ws::encodeFrameHeader(h, head);
    std::string frame(reinterpret_cast<const char*>(head), n);
    std::string body(payload);
    if (masked) {
        auto* p = reinterpret_cast<std::uint8_t*>(body.data());
        ws::maskCopy(p, p, body.size(), h.maskKey);
    }
    return frame + body;
}

}  // namespace qv::testing
