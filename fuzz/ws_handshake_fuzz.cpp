// The relay server's answer to the upgrade request, arriving in pieces (the
// first input byte chooses their size): the reader accepts or refuses it
// without crashing, never claims more bytes than it was given, and refuses a
// head beyond its bound. Answers are judged against the protocol's example
// key, whose accept value the seed corpus carries.
#include "internal/ws/handshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] == 0 ? size : data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    qv::ws::HandshakeAnswer answer("dGhlIHNhbXBsZSBub25jZQ==");
    std::size_t headSize = 0;
    for (std::size_t at = 0; at < input.size() && !answer.accepted(); at += piece) {
        std::string_view chunk = input.substr(at, piece);
        auto used = answer.feed(chunk);
        if (!used) {
            if (used.error().text() != "websocket: bad handshake") std::abort();
            return 0;
        }
        if (*used > chunk.size()) std::abort();
        if (!answer.accepted() && *used != chunk.size()) std::abort();
        headSize += *used;
    }
    if (headSize > qv::ws::kMaxAnswerHeadSize) std::abort();
    // An accepted head ends with an empty line.
    if (answer.accepted() && input.substr(0, headSize).back() != '\n') std::abort();
    return 0;
}
