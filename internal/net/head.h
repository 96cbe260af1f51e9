// The head of an HTTP answer, read line by line as curl's header callback or
// the client's own engine hands them over: interim 1xx heads are consumed,
// the final head's fields kept in the order received, trailers after the body
// ignored. A field line that no well-formed head holds makes the head
// malformed, and the exchange fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::net {

struct HeaderField {
    std::string name;
    std::string value;
};
using HeaderFields = std::vector<HeaderField>;

// Why a head with a field line that holds no colon is malformed. The line is
// not quoted: curl refuses such a line without showing it, and a failure
// reads the same on either road.
inline constexpr std::string_view kFieldLineWithoutColon = "malformed MIME header line";

// A line of a head without its line end: "\r\n", or a bare "\n".
std::string_view withoutLineEnd(std::string_view line);

class HeadReader {
public:
    // One line as curl hands it, line ending included: a status line
    // ("HTTP/" and a version, a space, three digits, then the end or a space
    // and the reason), a field line, or the empty line that ends a head.
    void feed(std::string_view line);

    // The final head has ended.
    bool complete() const { return complete_; }
    // The status of the head read last (0 before any status line, and for
    // one whose code is not three digits).
    int status() const { return status_; }
    // Its protocol version: "1.1" of "HTTP/1.1 200 OK", "2" of "HTTP/2 200".
    const std::string& version() const { return version_; }
    // The status text after the code, e.g. "Connection established".
    const std::string& reason() const { return reason_; }
    const HeaderFields& fields() const { return fields_; }
    HeaderFields takeFields() { return std::move(fields_); }
    // Why the head cannot be taken for an answer: a first field line that
    // begins with a blank, a field line without a colon, a field name that
    // is not a token, a value that holds a control character other than the
    // tab, or Content-Length fields that disagree. Empty while the head reads
    // well.
    const std::string& malformed() const { return malformed_; }

private:
    bool complete_ = false;
    std::string malformed_;
    int status_ = 0;
    std::string version_;
    std::string reason_;
    HeaderFields fields_;
};

}  // namespace qv::net
