// Gzip bodies from the provider: unpacking never fails hard, and the pieces a
// body arrives in change nothing about what it yields or how it fails.
#include "internal/http/detail/gzip.h"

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
    std::string body;
    std::string error;  // "" when the body unpacked whole
};

Outcome unpack(std::string_view body, std::size_t pieceSize) {
    qv::http::Gunzip gunzip;
    Outcome outcome;
    for (std::size_t at = 0; at < body.size(); at += pieceSize) {
        if (auto fed = gunzip.feed(body.substr(at, pieceSize), outcome.body); !fed) {
            outcome.error = fed.error().text();
            return outcome;
        }
    }
    if (auto finished = gunzip.finish(); !finished) outcome.error = finished.error().text();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size; the rest is the body.
    std::size_t pieceSize = 1 + data[0] % 32;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    Outcome whole = unpack(body, body.size() + 1);
    Outcome pieces = unpack(body, pieceSize);
    require(whole.error == pieces.error);
    // Output before a fault depends on how far the data was taken in; a whole
    // body must match exactly.
    if (whole.error.empty()) require(whole.body == pieces.body);
    return 0;
}
