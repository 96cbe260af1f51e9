/*
 * Appends JSON strings and integers to the end of a caller's buffer, keeping no state between
 * calls. A string is copied in runs of bytes that the table marks plain; the byte that stops a run
 * is either escaped as ASCII or decoded as UTF-8, and then the next run starts.
 */
#include "internal/json/writer.h"

#include <array>
#include <charconv>

#include "internal/text/hex.h"
#include "internal/text/utf8.h"

namespace qv::json {
namespace {

// Bytes written as they are: printable ASCII except the quote, the backslash
// and the three characters that would let the text pass for markup, plus DEL.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    // Entries from 0x80 up stay false, so a run also stops at every non-ASCII byte and the
    // sequence there gets checked.
    for (unsigned c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
}();

void appendEscapedAscii(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default:
            // Two digits suffice because the caller passes only bytes below 0x80.
            out += "\\u00";
            text::appendHex(out, c, 2);
    }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = i;
        while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) ++i;
        out.append(text, run, i - run);
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendEscapedAscii(out, c);
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t n = text::decodeUtf8(text, i, cp);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029) {
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    out += '"';
}

void appendInt(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

}  // namespace qv::json
