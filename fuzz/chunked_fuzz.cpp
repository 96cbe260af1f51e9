// Chunked answer bodies from the provider: taking one apart never fails hard,
// and the pieces it arrives in change nothing about the data it yields, where
// it ends or whether it fails.
#include "internal/http/detail/chunked.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::string data;
    std::size_t used = 0;  // input taken in before the end or the failure
    bool ended = false;
    bool failed = false;
};

Outcome takeApart(std::string_view body, std::size_t pieceSize) {
    qv::http::ChunkedBody chunked;
    Outcome outcome;
    for (std::size_t at = 0; at < body.size() && !chunked.ended(); at += pieceSize) {
        std::string_view piece = body.substr(at, pieceSize);
        while (!piece.empty() && !chunked.ended()) {
            auto step = chunked.take(piece);
            if (!step) {
                outcome.failed = true;
                require(!chunked.take("0\r\n\r\n"));  // failed for good
                return outcome;
            }
            require(step->used > 0 && step->used <= piece.size());
            require(step->data.size() <= step->used);
            outcome.data.append(step->data);
            outcome.used += step->used;
            piece.remove_prefix(step->used);
        }
    }
    outcome.ended = chunked.ended();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size; the rest is the body.
    std::size_t pieceSize = 1 + data[0] % 32;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    Outcome whole = takeApart(body, body.size() + 1);
    Outcome pieces = takeApart(body, pieceSize);
    require(whole.failed == pieces.failed);
    require(whole.ended == pieces.ended);
    if (!whole.failed) {
        require(whole.data == pieces.data);
        require(whole.used == pieces.used);
    }
    return 0;
}
