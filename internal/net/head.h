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

// A line of a head without its line end: "\r\n", or a bare "\n".
std::string_view withoutLineEnd(std::string_view line);

class HeadReader {
public:
    // One line as curl hands it, line ending included: a status line, a field
    // line, or the empty line that ends a head.
    void feed(std::string_view line);

    // The final head has ended.
    bool complete() const { return complete_; }
    // The status of the head read last (0 before any status line).
    int status() const { return status_; }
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
    std::string reason_;
    HeaderFields fields_;
};

}  // namespace qv::net
