/*
 * Cuts the bytes of one HTTP/1 answer into steps for the caller. While inHead_ holds, put sends
 * bytes to takeHead, which joins them into lines for takeHeadLine; the empty line of the final
 * head leads to headEnded, which settles keepAlive_, framing_ and left_. From then on takeBody
 * uses framing_ to find where the answer stops. A failure is kept in failure_, and a body that
 * runs until close ends only through closed().
 */
#include "internal/http/detail/answer_reader.h"

#include "internal/http/detail/failure.h"
#include "internal/net/fields.h"
#include "internal/text/ascii.h"
#include "internal/text/quote.h"

#include <charconv>

namespace qv::http {
namespace {

// The protocol of an HTTP/1 answer by its status line's version: "1.0", or
// any other "1.x" as 1.1.
std::optional<AnswerProtocol> http1Protocol(std::string_view version) {
    if (version.size() != 3 || !version.starts_with("1.") || !text::isAsciiDigit(version[2])) return std::nullopt;
    return version == "1.0" ? AnswerProtocol::http1_0 : AnswerProtocol::http1_1;
}

}  // namespace

bool answerHasBody(int status, bool headRequest) {
    return !headRequest && !(status >= 100 && status <= 199) && status != 204 && status != 304;
}

std::optional<std::uint64_t> contentLengthValue(std::string_view value) {
    // Eighteen digits stay below 10^18, so the sum cannot overflow 64 bits. Leading zeros count
    // towards the limit, and a sign, a blank or a list such as "5, 5" fails on its first
    // non-digit.
    if (value.empty() || value.size() > 18) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : value) {
        if (!text::isAsciiDigit(c)) return std::nullopt;
        length = length * 10 + static_cast<unsigned>(c - '0');
    }
    return length;
}

// The first timeout parameter decides: "max=5, timeout=30" skips max and gives 30 s, while
// "timeout=0, timeout=30" gives nothing.
std::optional<std::chrono::seconds> announcedIdleLimit(const net::HeaderFields& fields) {
    std::string_view rest = net::fieldValue(fields, "Keep-Alive");
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view parameter = text::trimBlanks(rest.substr(0, comma));
        // Without the npos case, comma + 1 would wrap to 0 and the loop could read the same
        // parameter forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || !text::equalsIgnoringCase(text::trimBlanks(parameter.substr(0, equals)), "timeout")) {
            continue;
        }
        std::string_view value = text::trimBlanks(parameter.substr(equals + 1));
        unsigned seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // from_chars stops at the first character it cannot use, so "30s" parses as 30 and only
        // the check of end refuses it.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty() || seconds < 1 || seconds > 90) {
            return std::nullopt;
        }
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

bool chunkedBody(const net::HeaderFields& fields) {
    const net::HeaderField* coding = net::findField(fields, "Transfer-Encoding");
    return coding && net::hasToken(coding->value, "chunked");
}

bool connectionHolds(const net::HeaderFields& fields, std::string_view token) {
    for (const auto& field : fields) {
        if (text::equalsIgnoringCase(field.name, "Connection") && net::hasToken(field.value, token)) return true;
    }
    return false;
}

Result<AnswerReader::Step> AnswerReader::put(std::string_view bytes) {
    if (failure_) return *failure_;
    if (ended_) return Step{};
    Result<Step> step = inHead_ ? takeHead(bytes) : takeBody(bytes);
    // Kept so that a later put repeats the error instead of reading on from a half-taken line or
    // chunk.
    if (!step) failure_ = step.error();
    return step;
}

Status AnswerReader::closed() {
    if (!inHead_ && framing_ == Framing::untilClose) {
        ended_ = true;
        return {};
    }
    return unexpectedEndOfStream();
}

Result<AnswerReader::Step> AnswerReader::takeHead(std::string_view bytes) {
    Step step;
    while (step.used < bytes.size()) {
        std::string_view rest = bytes.substr(step.used);
        std::size_t end = rest.find('\n');
        std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
        // Counted before the bytes are stored and never reset, so a line that never ends cannot
        // grow partialLine_ past the limit.
        headBytes_ += take;
        if (headBytes_ > kLongestAnswerHead) return Error("answer head too large", Error::Kind::protocol);
        step.used += take;
        if (end == std::string_view::npos) {
            partialLine_.append(rest);
            break;
        }
        std::string_view line = rest.substr(0, take);
        if (!partialLine_.empty()) {
            partialLine_.append(line);
            line = partialLine_;
        }
        auto kind = takeHeadLine(line);
        // Cleared only now, since line may be a view into partialLine_.
        partialLine_.clear();
        if (!kind) return kind.error();
        // Stops right after a head and leaves the bytes behind it for the next put: they belong to
        // the body or to the next head.
        if (*kind != Step::Kind::more) {
            step.kind = *kind;
            break;
        }
    }
    return step;
}

Result<AnswerReader::Step::Kind> AnswerReader::takeHeadLine(std::string_view line) {
    if (statusLineNext_) {
        // A first line that is no HTTP is shown; one that means to be a
        // status line is not, as curl does not show the one it refuses.
        if (!line.starts_with("HTTP/")) return malformedResponse(net::withoutLineEnd(line));
        head_.feed(line);
        auto protocol = http1Protocol(head_.version());
        if (!protocol || head_.status() == 0) return malformedResponse();
        protocol_ = *protocol;
        statusLineNext_ = false;
        return Step::Kind::more;
    }
    head_.feed(line);
    if (!head_.malformed().empty()) return Error(head_.malformed(), Error::Kind::protocol);
    if (!net::withoutLineEnd(line).empty()) return Step::Kind::more;
    // An empty line that does not complete the head closes an interim one, so the next line must
    // be a status line again.
    if (!head_.complete()) {
        statusLineNext_ = true;
        return Step::Kind::interimHead;
    }
    return headEnded();
}

Result<AnswerReader::Step::Kind> AnswerReader::headEnded() {
    const net::HeaderFields& fields = head_.fields();
    const int status = head_.status();
    keepAlive_ = protocol_ == AnswerProtocol::http1_1 ? !connectionHolds(fields, "close")
                                                      : connectionHolds(fields, "keep-alive");
    // The order matters: a 304 with "Content-Length: 500" still ends with its head, and
    // Transfer-Encoding wins over Content-Length when both are there.
    if (!answerHasBody(status, headRequest_)) {
        framing_ = Framing::none;
        if (status == 101) keepAlive_ = false;
    } else if (const net::HeaderField* coding = net::findField(fields, "Transfer-Encoding")) {
        framing_ = chunkedBody(fields) ? Framing::chunked : Framing::untilClose;
    } else if (const net::HeaderField* length = net::findField(fields, "Content-Length")) {
        auto value = contentLengthValue(length->value);
        if (!value) return Error("bad Content-Length " + text::quote(length->value), Error::Kind::protocol);
        // A length of 0 must count as no body: ended_ is then set below, whereas takeBody would
        // need another put to notice the end.
        framing_ = *value == 0 ? Framing::none : Framing::length;
        left_ = *value;
    } else {
        framing_ = Framing::untilClose;
    }
    if (framing_ == Framing::untilClose) keepAlive_ = false;
    if (keepAlive_) idleLimit_ = announcedIdleLimit(fields);
    inHead_ = false;
    ended_ = framing_ == Framing::none;
    return Step::Kind::finalHead;
}

Result<AnswerReader::Step> AnswerReader::takeBody(std::string_view bytes) {
    Step step;
    step.kind = Step::Kind::body;
    switch (framing_) {
        case Framing::none:
            break;
        case Framing::length:
            // With left_ at 5 and 8 bytes given, 5 are taken and 3 stay with the caller.
            step.used = left_ < bytes.size() ? static_cast<std::size_t>(left_) : bytes.size();
            left_ -= step.used;
            ended_ = left_ == 0;
            break;
        case Framing::chunked: {
            auto taken = chunked_.take(bytes);
            if (!taken) return taken.error();
            ended_ = chunked_.ended();
            // The data may start behind a size line, so the shared return below, which cuts from
            // the front of bytes, does not fit: "5\r\nhello" uses 8 bytes, and piece is the last
            // 5.
            step.piece = taken->data;
            step.used = taken->used;
            return step;
        }
        case Framing::untilClose:
            step.used = bytes.size();
            break;
    }
    step.piece = bytes.substr(0, step.used);
    return step;
}

}  // namespace qv::http
