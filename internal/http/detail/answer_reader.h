// The answer to one HTTP/1 request, read from its bytes alone: the reader does
// no I/O and holds no socket. Bytes go in as they arrive, in pieces of any
// size, and each put says how many it took and what they made: the end of an
// interim head, the end of the final head (its status, fields, the framing of
// the body and whether the connection may carry another exchange after it),
// a piece of the body, the end of the answer. The rules it reads by are the
// client's rules for either road: which answers have a body, what counts as
// a Content-Length, how large a head may grow.
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/answer_head.h"
#include "internal/http/detail/chunked.h"
#include "internal/net/head.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

// The longest answer head taken in, interim heads included.
inline constexpr std::size_t kLongestAnswerHead = 300 * 1024;

// Whether an answer with this status has a body: none to a HEAD request,
// none with a 1xx, 204 or 304, whatever its fields announce.
bool answerHasBody(int status, bool headRequest);

// A Content-Length value as a number: 1 to 18 digits and nothing else.
std::optional<std::uint64_t> contentLengthValue(std::string_view value);

// The idle time after which the peer says it closes the connection:
// "Keep-Alive: timeout=N" with 1 <= N <= 90 in the first Keep-Alive field;
// nothing for any other value or none.
std::optional<std::chrono::seconds> announcedIdleLimit(const net::HeaderFields& fields);

// Whether an answer's body comes in chunks: its Transfer-Encoding names
// "chunked".
bool chunkedBody(const net::HeaderFields& fields);

// Whether a Connection field among fields holds token; names and tokens are
// compared without regard to case.
bool connectionHolds(const net::HeaderFields& fields, std::string_view token);

class AnswerReader {
public:
    // How the body of the final answer ends.
    enum class Framing {
        none,        // no body: the answer ends with its head
        length,      // after Content-Length bytes
        chunked,     // with the last chunk and its trailer
        untilClose,  // when the peer closes the connection
    };

    struct Step {
        enum class Kind {
            more,         // everything given was taken; the answer goes on
            interimHead,  // a 1xx head (not 101) ended with the bytes taken: status() is its status
            finalHead,    // the final head ended with the bytes taken
            body,         // piece is a piece of the body (possibly empty: framing only)
        };
        Kind kind = Kind::more;
        std::size_t used = 0;    // bytes of the input taken, never more than given
        std::string_view piece;  // a view into the input
    };

    // headRequest: the answer is to a HEAD request and has no body.
    explicit AnswerReader(bool headRequest = false) : headRequest_(headRequest) {}

    // Takes in the front of bytes, up to the next thing worth telling: the end
    // of a head, or a piece of the body. Call again with the rest until it is
    // used up or ended() holds; once ended, nothing more is taken (a byte
    // after the end of an answer is none of its own). Fails, for good, with
    // "malformed HTTP response …" on a first line that is no HTTP/1 status
    // line, with the head reader's text on a malformed head, with "answer head
    // too large" beyond kLongestAnswerHead, with "bad Content-Length …" on a
    // length that is no number, and with "malformed chunked encoding".
    Result<Step> put(std::string_view bytes);

    // The peer closed the connection: the end of an answer that runs until
    // then, "unexpected EOF" otherwise.
    Status closed();

    // The answer has been read whole.
    bool ended() const { return ended_; }
    // The final head has not ended yet.
    bool inHead() const { return inHead_; }

    // Of the final head, once it has ended (of the head read so far before).
    net::HeadReader& head() { return head_; }
    int status() const { return head_.status(); }
    AnswerProtocol protocol() const { return protocol_; }
    Framing framing() const { return framing_; }
    // The connection may carry another exchange once the answer has ended:
    // HTTP/1.1 unless a Connection field holds "close", HTTP/1.0 only when one
    // holds "keep-alive", never after a 101 or a body that runs until close.
    bool keepAlive() const { return keepAlive_; }
    // announcedIdleLimit of the final head.
    std::optional<std::chrono::seconds> idleLimit() const { return idleLimit_; }

private:
    Result<Step> takeHead(std::string_view bytes);
    // One whole line of a head, its line end included.
    Result<Step::Kind> takeHeadLine(std::string_view line);
    Result<Step::Kind> headEnded();
    Result<Step> takeBody(std::string_view bytes);

    bool headRequest_;
    std::optional<Error> failure_;
    bool inHead_ = true;
    bool ended_ = false;
    bool statusLineNext_ = true;
    std::size_t headBytes_ = 0;
    std::string partialLine_;  // a line of the head that has not ended yet
    net::HeadReader head_;
    AnswerProtocol protocol_ = AnswerProtocol::http1_1;
    Framing framing_ = Framing::none;
    bool keepAlive_ = false;
    std::optional<std::chrono::seconds> idleLimit_;
    std::uint64_t left_ = 0;  // of a body by length
    ChunkedBody chunked_;
};

}  // namespace qv::http
