/*
 * Translates URL parts between their decoded and percent-escaped forms. One table, filled at
 * compile time from escapeRule, says per part which bytes need an escape; writing, decoding and
 * comparing consult that same table, so they cannot disagree. setEscaped decodes a written part
 * and then uses escapesTo to decide whether the written form carries anything that the decoded
 * value loses. rawFormHolds makes the opposite check, decoding a raw form again to see that it
 * still matches.
 */
#include "internal/url/detail/escape.h"

#include "internal/text/ascii.h"
#include "internal/text/hex.h"
#include "internal/text/quote.h"

namespace qv::url::detail {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Whether c must be written as %XX in the given part.
constexpr bool escapeRule(unsigned char c, Part part) {
    if (text::isAsciiAlnum(static_cast<char>(c))) return false;
    if (part == Part::host || part == Part::zone) {
        // Sub-delimiters of a reg-name, ":" of the port, "[" "]" of an IPv6
        // literal, and the few others that a host may hold unescaped.
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
        }
    }
    switch (c) {
        case '-': case '_': case '.': case '~':
            return false;
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (part) {
                case Part::path: return c == '?';
                // ":" separates the user name from the password, so it is escaped too.
                case Part::userPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Part::fragment: return false;
                // A host or zone gets here only with "/", "?" or "@", the others having returned
                // above; the final return escapes them.
                default: break;
            }
    }
    if (part == Part::fragment) {
        // The apostrophe is absent here, so a fragment writes it as %27.
        switch (c) {
            case '!': case '(': case ')': case '*':
                return false;
        }
    }
    return true;
}

struct EscapeTable {
    // The first index is the numeric value of Part, so a new part needs another row here and an
    // entry in the loop of makeEscapeTable.
    bool escape[5][256] = {};
};

constexpr EscapeTable makeEscapeTable() {
    EscapeTable t;
    for (Part part : {Part::path, Part::host, Part::zone, Part::userPassword, Part::fragment})
        for (int c = 0; c < 256; ++c) t.escape[static_cast<int>(part)][c] = escapeRule(static_cast<unsigned char>(c), part);
    return t;
}

constexpr EscapeTable kEscapeTable = makeEscapeTable();

bool shouldEscape(unsigned char c, Part part) { return kEscapeTable.escape[static_cast<int>(part)][c]; }

// Whether s may stand as the written form of a path or fragment: escapes and
// the characters the part allows unescaped.
bool validEncoded(std::string_view s, Part part) {
    for (unsigned char c : s) {
        // These pass even where the default escaping would write them as %XX, such as "[" in a
        // path. "%" passes without a look at its digits; rawFormHolds leaves those to unescape.
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
        }
        if (shouldEscape(c, part)) return false;
    }
    return true;
}

// Whether the default escaping of decoded is exactly written.
bool escapesTo(std::string_view decoded, std::string_view written, Part part) {
    // Compares in step instead of building the escaped text. For the path "a b", the written
    // "a%20b" moves j through 1, 4 and 5 and matches; an escape with lower-case hex letters does
    // not, since the default form is upper case.
    std::size_t j = 0;
    for (unsigned char c : decoded) {
        if (shouldEscape(c, part)) {
            // j never passes written.size(), so the subtraction cannot wrap around.
            if (written.size() - j < 3 || written[j] != '%' || written[j + 1] != text::kUpperHexDigits[c >> 4] ||
                written[j + 2] != text::kUpperHexDigits[c & 15])
                return false;
            j += 3;
        } else {
            if (j == written.size() || static_cast<unsigned char>(written[j]) != c) return false;
            ++j;
        }
    }
    // Written text left over after the last decoded byte is a mismatch too.
    return j == written.size();
}

}  // namespace

bool containsControl(std::string_view s) {
    for (unsigned char c : s)
        if (isControl(c)) return true;
    return false;
}

std::string escape(std::string_view s, Part part) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (shouldEscape(c, part)) {
            out += '%';
            text::appendHex(out, c, 2, text::HexCase::upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string escapeError(std::string_view s) { return "invalid URL escape " + text::quote(s); }

Result<std::string> unescape(std::string_view s, Part part) {
    const bool inHost = part == Part::host || part == Part::zone;
    std::string out;
    out.reserve(s.size());
    std::size_t plain = 0;  // start of the characters not yet copied
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c != '%') {
            // Bytes from 0x80 up pass unescaped in a host, so international names can be written
            // directly.
            if (inHost && c < 0x80 && shouldEscape(c, part))
                return Error("invalid character " + text::quote(s.substr(i, 1)) + " in host name");
            ++i;
            continue;
        }
        // substr stops at the end of s, so a cut-off escape such as "%4" is reported just as it
        // stands.
        if (i + 2 >= s.size() || !text::isHexDigit(s[i + 1]) || !text::isHexDigit(s[i + 2]))
            return Error(escapeError(s.substr(i, 3)));
        std::string_view escaped = s.substr(i, 3);
        auto value = static_cast<unsigned char>(text::hexDigitValue(s[i + 1]) << 4 | text::hexDigitValue(s[i + 2]));
        // In a host "%41" is refused while "%C3" is decoded.
        if (part == Part::host && value < 0x80 && escaped != "%25") return Error(escapeError(escaped));
        // Measured by the host's set: "%2D" and "%20" decode, "%2F" is refused. "%25" needs its
        // own exemption because "%" is not in that set.
        if (part == Part::zone && escaped != "%25" && value != ' ' && value < 0x80 && shouldEscape(value, Part::host))
            return Error(escapeError(escaped));
        // Copies the run before the escape in one piece. In "a%20b" this appends "a" and the
        // blank, sets plain to 4, and leaves "b" for the append after the loop.
        out.append(s.substr(plain, i - plain));
        out += static_cast<char>(value);
        i += 3;
        plain = i;
    }
    out.append(s.substr(plain));
    return out;
}

bool rawFormHolds(const std::string& raw, const std::string& decoded, Part part) {
    // An empty raw means that no separate written form was kept, so it never holds.
    if (raw.empty() || !validEncoded(raw, part)) return false;
    auto back = unescape(raw, part);
    return back.ok() && *back == decoded;
}

// On failure decoded and raw keep their old values, which lets a caller ignore the error and
// retain its path. written must not view decoded, which is replaced before written is read again.
Status setEscaped(std::string_view written, Part part, std::string& decoded, std::string& raw) {
    auto value = unescape(written, part);
    if (!value.ok()) return value.error();
    decoded = std::move(*value);
    if (escapesTo(decoded, written, part)) raw.clear();
    else raw = std::string(written);
    return {};
}

}  // namespace qv::url::detail
