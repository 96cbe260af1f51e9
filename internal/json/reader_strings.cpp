// Strings: finding a string's end a word at a time, checking its escapes, and
// turning what was written into the text it stands for.
#include "internal/json/reader.h"

#include <cstring>

#include "internal/text/hex.h"
#include "internal/text/utf8.h"

namespace qv::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// U+FFFD, which stands in for what is no character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value of four hexadecimal digits, checked by the caller.
char32_t hex4(const char* p) {
    using text::hexDigitValue;
    return static_cast<char32_t>(hexDigitValue(p[0]) << 12 | hexDigitValue(p[1]) << 8 | hexDigitValue(p[2]) << 4 |
                                 hexDigitValue(p[3]));
}

// Marks, in the high bit of each byte, the bytes of w that are zero; the lowest
// mark is exact (borrows only run upwards), which is all the callers use.
std::uint64_t zeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// First byte at or after p that ends a run of plain string content: '"', '\'
// or a control byte; end when there is none. high collects the bytes passed
// (and possibly a few beyond), so a zero high bit proves the run is ASCII.
const char* findStringStop(const char* p, const char* end, std::uint64_t& high) {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
        const std::uint64_t stops =
            zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
        if (stops) return p + (__builtin_ctzll(stops) >> 3);
        p += 8;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
        high |= c;
    }
    return end;
}

}  // namespace

void Reader::unescape(const StringSpan& s, std::string& out) {
    const char* const begin = s.begin;
    const char* const end = s.end;
    out.clear();
    out.reserve(static_cast<std::size_t>(end - begin));
    const std::string_view all(begin, static_cast<std::size_t>(end - begin));
    const char* p = begin;
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) ++p;
        out.append(run, p);
        if (p == end) break;
        if (*p != '\\') {
            char32_t cp;
            const std::size_t n = text::decodeUtf8(all, static_cast<std::size_t>(p - begin), cp);
            if (n == 0) {
                out += kReplacement;
                ++p;
            } else {
                out.append(p, n);
                p += n;
            }
            continue;
        }
        const char e = p[1];
        p += 2;
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t cp = hex4(p);
                p += 4;
                if (cp >= 0xD800 && cp < 0xE000) {
                    const bool pairs = cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u';
                    const char32_t low = pairs ? hex4(p + 2) : 0;
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    } else {
                        cp = 0xFFFD;
                    }
                }
                text::appendUtf8(out, cp);
                break;
            }
            default: out += e;  // '"', '\\' and '/'
        }
    }
}

bool Reader::plain(const StringSpan& s) {
    return !s.escaped && (!s.highBytes || text::validUtf8({s.begin, static_cast<std::size_t>(s.end - s.begin)}));
}

bool Reader::scanString(StringSpan& s) {
    const char* p = p_ + 1;
    s.begin = p;
    std::uint64_t high = 0;
    for (;;) {
        p = findStringStop(p, end_, high);
        if (p == end_) {
            failEof();
            return false;
        }
        if (*p == '"') break;
        if (*p != '\\') {
            failAt(*p, "in string literal");
            return false;
        }
        s.escaped = true;
        if (++p == end_) {
            failEof();
            return false;
        }
        switch (*p) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': ++p; break;
            case 'u':
                ++p;
                for (int i = 0; i < 4; ++i, ++p) {
                    if (p == end_) {
                        failEof();
                        return false;
                    }
                    if (!text::isHexDigit(*p)) {
                        failAt(*p, "in \\u hexadecimal character escape");
                        return false;
                    }
                }
                break;
            default: failAt(*p, "in string escape code"); return false;
        }
    }
    s.end = p;
    s.highBytes = (high & kHighs) != 0;
    p_ = p + 1;
    return true;
}

}  // namespace qv::json
