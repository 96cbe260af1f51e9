// A provider's whole answer as the engine reads it off the socket, in pieces
// of any size: reading never fails hard, never takes more than it is given,
// always makes progress until the answer ends, and the pieces change nothing
// about what it reads: the head, the body, where the answer ends, whether the
// connection may be kept, or the failure.
#include "internal/http/detail/answer_reader.h"
#include "internal/net/token.h"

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
    std::size_t used = 0;  // input taken in before the end or the failure
    int interimHeads = 0;
    int status = 0;
    bool headEnded = false;
    bool ended = false;
    bool keepAlive = false;
    std::string failure;
};

Outcome read(std::string_view answer, std::size_t pieceSize, bool headRequest) {
    qv::http::AnswerReader reader(headRequest);
    Outcome outcome;
    using Kind = qv::http::AnswerReader::Step::Kind;
    for (std::size_t at = 0; at < answer.size() && !reader.ended(); at += pieceSize) {
        std::string_view piece = answer.substr(at, pieceSize);
        while (!piece.empty() && !reader.ended()) {
            auto step = reader.put(piece);
            if (!step) {
                outcome.failure = step.error().text();
                require(!reader.put("HTTP/1.1 200 OK\r\n\r\n"));  // failed for good
                return outcome;
            }
            require(step->used > 0 && step->used <= piece.size());
            require(step->piece.size() <= step->used);
            if (step->kind == Kind::interimHead) ++outcome.interimHeads;
            if (step->kind == Kind::finalHead) {
                require(!outcome.headEnded && !reader.inHead());
                outcome.headEnded = true;
                outcome.status = reader.status();
                for (const auto& field : reader.head().fields()) {
                    require(qv::net::isToken(field.name));
                }
            }
            if (step->kind == Kind::body) require(outcome.headEnded);
            outcome.body.append(step->piece);
            outcome.used += step->used;
            piece.remove_prefix(step->used);
        }
    }
    if (reader.ended()) {
        require(reader.put("more").ok() && reader.put("more")->used == 0);
        outcome.ended = true;
    } else if (!reader.inHead() && reader.closed()) {
        require(reader.ended());  // the body ran until the close
        outcome.ended = true;
    }
    outcome.keepAlive = reader.ended() && reader.keepAlive();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the piece size, the second whether the request
    // was a HEAD; the rest is the answer.
    std::size_t pieceSize = 1 + data[0] % 32;
    bool headRequest = data[1] & 1;
    std::string_view answer(reinterpret_cast<const char*>(data + 2), size - 2);

    Outcome whole = read(answer, answer.size() + 1, headRequest);
    Outcome pieces = read(answer, pieceSize, headRequest);
    require(whole.failure == pieces.failure);
    require(whole.ended == pieces.ended);
    if (whole.failure.empty()) {
        require(whole.body == pieces.body);
        require(whole.used == pieces.used);
        require(whole.interimHeads == pieces.interimHeads);
        require(whole.status == pieces.status);
        require(whole.keepAlive == pieces.keepAlive);
    }
    return 0;
}
