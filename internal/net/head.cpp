/*
 * Builds the head of an answer from single lines, with the state carried from call to call. A
 * status line drops the fields gathered so far, field lines append to them, and an empty line
 * either completes the head or leaves the reader waiting for the next one. Once the head is
 * complete or malformed, further lines change nothing, so the first failure is the one reported.
 */
#include "internal/net/head.h"

#include "internal/net/fields.h"
#include "internal/net/token.h"
#include "internal/text/ascii.h"
#include "internal/text/quote.h"

#include <vector>

namespace qv::net {
namespace {

// Lengths that disagree leave the end of the body in doubt; repeats of one
// length do not.
std::string disagreeingLengths(const HeaderFields& fields) {
    std::vector<std::string_view> lengths;
    for (const auto& field : fields) {
        if (text::equalsIgnoringCase(field.name, "Content-Length")) lengths.push_back(field.value);
    }
    bool agree = true;
    // The texts are compared, not the numbers: "5" and "05" disagree. With no length or a single
    // one, agree stays true.
    for (std::string_view length : lengths) agree = agree && length == lengths.front();
    if (agree) return "";
    std::string got;
    for (std::string_view length : lengths) got += (got.empty() ? "" : " ") + text::quote(length);
    return "http: message cannot contain multiple Content-Length headers; got [" + got + "]";
}

}  // namespace

std::string_view withoutLineEnd(std::string_view line) {
    // The "\n" has to go first, as the "\r" is last only after that.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

void HeadReader::feed(std::string_view raw) {
    if (complete_ || !malformed_.empty()) return;  // trailers are never passed on
    std::string_view line = withoutLineEnd(raw);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK", "HTTP/2 200 ": a new head starts.
        fields_.clear();
        std::string_view rest = line.substr(5);
        std::size_t space = rest.find(' ');
        version_ = std::string(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        const bool threeDigits = rest.size() >= 3 && text::isAsciiDigit(rest[0]) && text::isAsciiDigit(rest[1]) &&
                                 text::isAsciiDigit(rest[2]) && (rest.size() == 3 || rest[3] == ' ');
        // "204 No Content" gives 2 * 100 + 0 * 10 + 4 = 204, and the reason starts at index 4,
        // past the space; "2000" fails on its fourth character and gives 0.
        status_ = threeDigits ? (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0') : 0;
        reason_ = threeDigits && rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
        return;
    }
    if (line.empty()) {
        // Interim answers (1xx but 101) are followed by the real one.
        bool interim = status_ >= 100 && status_ <= 199 && status_ != 101;
        // A status of 0 does not complete the head either; the reader goes on to the next status
        // line.
        if (status_ != 0 && !interim) complete_ = true;
        return;
    }
    if (text::isBlank(line.front())) {
        // An obsolete folded continuation of the previous field; without one
        // there is nothing it could continue.
        if (fields_.empty()) {
            malformed_ = "malformed MIME header initial line: " + std::string(line);
            return;
        }
        std::string& value = fields_.back().value;
        std::string_view more = text::trimBlanks(line);
        // Only the added piece needs the check, since the value before it has already passed.
        if (!isFieldValue(more)) {
            malformed_ = "malformed MIME header line: " + std::string(line);
            return;
        }
        // The fold becomes one space, "a" and "b" giving "a b"; an empty side adds none.
        if (!value.empty() && !more.empty()) value += ' ';
        value += more;
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        malformed_ = kFieldLineWithoutColon;
        return;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = text::trimBlanks(line.substr(colon + 1));
    if (name.empty()) return;  // nothing to name the value by
    if (!isToken(name) || !isFieldValue(value)) {
        malformed_ = "malformed MIME header line: " + std::string(line);
        return;
    }
    fields_.push_back(HeaderField{std::string(name), std::string(value)});
    // Runs after the push so that the new length is compared too; an empty result leaves the head
    // well-formed.
    if (text::equalsIgnoringCase(name, "Content-Length")) malformed_ = disagreeingLengths(fields_);
}

}  // namespace qv::net
