/*
 * Puts text between double quotes so that controls, invisible characters and broken UTF-8 show as
 * escapes. The text is walked one decoded character at a time, the code point picks the form, and
 * what needs no escape is copied as its original bytes. Lists are joined in brackets with their
 * items as they come, neither quoted nor escaped.
 */
#include "internal/text/quote.h"

#include "internal/text/hex.h"
#include "internal/text/utf8.h"

#include <cstdint>

namespace qv::text {
namespace {

// Characters that print nothing visible: C1 controls, format characters,
// separators and spaces other than the blank, and non-characters.
bool invisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0x61C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || cp == 0xFFFE || cp == 0xFFFF || (cp >= 0xE000 && cp <= 0xF8FF) ||
           cp >= 0xF0000;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = decodeUtf8(s, i, cp);
        // Nothing decodes at this position: one byte is escaped and the next is tried afresh, so
        // the loop advances on every pass.
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<std::uint8_t>(s[i]), 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    out += "\\x";
                    appendHex(out, cp, 2);
                } else if (invisible(cp)) {
                    if (cp > 0xFFFF) { out += "\\U"; appendHex(out, cp, 8); }
                    else { out += "\\u"; appendHex(out, cp, 4); }
                } else {
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string bracketList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // No blank before the first item: a and b give [a b], an empty list [].
        if (i) out += ' ';
        out += items[i];
    }
    out += ']';
    return out;
}

}  // namespace qv::text
