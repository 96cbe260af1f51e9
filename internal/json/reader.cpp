#include "internal/json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "internal/text/ascii.h"
#include "internal/text/base64.h"
#include "internal/text/hex.h"
#include "internal/text/quote.h"
#include "internal/text/utf8.h"

namespace qv::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// U+FFFD, which stands in for what is no character.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The value of four hexadecimal digits, checked by the caller.
char32_t hex4(const char* p) {
    using text::hexDigitValue;
    return static_cast<char32_t>(hexDigitValue(p[0]) << 12 | hexDigitValue(p[1]) << 8 | hexDigitValue(p[2]) << 4 |
                                 hexDigitValue(p[3]));
}

// The offending byte as syntax errors show it: the character U+0000..U+00FF
// that it numbers, quoted like a text but in single quotes.
std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string character;
    text::appendUtf8(character, c);
    std::string quoted = text::quote(character);
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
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

// The text of a string whose syntax has been checked: escapes decoded, an
// escaped surrogate pair joined, a lone escaped surrogate and every byte that
// does not begin a well-formed sequence turned into U+FFFD.
void unescape(const char* begin, const char* end, std::string& out) {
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

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Number: return "number";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Object: return "object";
        case Kind::None: break;
    }
    return "";
}

std::optional<std::int64_t> integerIn(std::string_view text, std::int64_t min, std::int64_t max) {
    if (min >= 0 && !text.empty() && text[0] == '-') return std::nullopt;  // not even "-0"
    std::int64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min || v > max) return std::nullopt;
    return v;
}

bool foldEqual(std::string_view key, std::string_view name) {
    std::size_t i = 0;
    for (const char n : name) {
        if (i == key.size()) return false;
        const char c = key[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (text::lowerAscii(c) != n) return false;
            ++i;
        } else if (n == 'k' && key.substr(i, 3) == "\u212A") {
            i += 3;
        } else if (n == 's' && key.substr(i, 2) == "\u017F") {
            i += 2;
        } else {
            return false;
        }
    }
    return i == key.size();
}

}  // namespace

std::optional<std::size_t> matchKey(std::string_view key, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (key == names[i]) return i;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (foldEqual(key, names[i])) return i;
    }
    return std::nullopt;
}

void Reader::failEof() {
    if (!syntax_) syntax_.emplace("unexpected EOF");
}

void Reader::failAt(char c, std::string_view context) {
    if (syntax_) return;
    std::string text = "invalid character ";
    text += quoteChar(static_cast<unsigned char>(c));
    text += ' ';
    text += context;
    syntax_.emplace(std::move(text));
}

void Reader::noteFill(std::string text) {
    if (!fill_) fill_.emplace(std::move(text));
}

void Reader::typeError(std::string_view found, Place where, std::string_view type) {
    if (fill_) return;
    std::string text = "json: cannot unmarshal ";
    text += found;
    text += " into ";
    text += where.record;
    if (!where.key.empty()) {
        text += '.';
        text += where.key;
    }
    text += " of type ";
    text += type;
    fill_.emplace(std::move(text));
}

bool Reader::skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return p_ < end_;
}

bool Reader::blank() { return ok() && !skipSpace(); }

Kind Reader::peek() {
    if (!ok()) return Kind::None;
    if (!skipSpace()) {
        failEof();
        return Kind::None;
    }
    switch (*p_) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        default:
            if (*p_ == '-' || text::isAsciiDigit(*p_)) return Kind::Number;
            failAt(*p_, "looking for beginning of value");
            return Kind::None;
    }
}

void Reader::skip() {
    // Whether each container opened here is an object: what may follow a value
    // inside it depends on that.
    std::vector<bool> objects;
    for (;;) {
        bool opened = false;
        switch (peek()) {
            case Kind::None: return;
            case Kind::Object:
            case Kind::Array: {
                const bool object = *p_ == '{';
                if (!open(*p_)) return;
                objects.push_back(object);
                opened = true;
                break;
            }
            case Kind::String: {
                StringSpan s;
                scanString(s);
                break;
            }
            case Kind::Number: scanNumber(); break;
            case Kind::Bool: scanLiteral(*p_ == 't' ? "true" : "false"); break;
            case Kind::Null: scanLiteral("null"); break;
        }
        // Close what ends here, up to a container with another value to read.
        for (;;) {
            if (!ok() || objects.empty()) return;
            const bool more = objects.back() ? nextMember(opened, nullptr) : nextElement(opened);
            if (more) break;
            objects.pop_back();
            opened = false;
        }
    }
}

bool Reader::open(char bracket) {
    if (peek() != (bracket == '{' ? Kind::Object : Kind::Array)) return false;
    if (++depth_ > kMaxDepth) {
        failAt(bracket, "exceeded max depth");
        return false;
    }
    ++p_;
    return true;
}

bool Reader::nextMember(bool first, std::string_view* key) {
    if (!ok()) return false;
    if (!skipSpace()) {
        failEof();
        return false;
    }
    char c = *p_;
    if (c == '}') {
        ++p_;
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') {
            failAt(c, "after object key:value pair");
            return false;
        }
        ++p_;
        if (!skipSpace()) {
            failEof();
            return false;
        }
        c = *p_;
    }
    if (c != '"') {
        failAt(c, "looking for beginning of object key string");
        return false;
    }
    StringSpan s;
    if (!scanString(s)) return false;
    if (key) {
        if (plain(s)) {
            *key = std::string_view(s.begin, static_cast<std::size_t>(s.end - s.begin));
        } else {
            unescape(s.begin, s.end, key_);
            *key = key_;
        }
    }
    if (!skipSpace()) {
        failEof();
        return false;
    }
    if (*p_ != ':') {
        failAt(*p_, "after object key");
        return false;
    }
    ++p_;
    return true;
}

bool Reader::nextElement(bool first) {
    if (!ok()) return false;
    if (!skipSpace()) {
        failEof();
        return false;
    }
    const char c = *p_;
    if (c == ']') {
        ++p_;
        --depth_;
        return false;
    }
    if (first) return true;
    if (c != ',') {
        failAt(c, "after array element");
        return false;
    }
    ++p_;
    return true;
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

std::string_view Reader::scanNumber() {
    const char* const start = p_;
    const char* p = p_;
    auto digits = [&] {
        while (p < end_ && text::isAsciiDigit(*p)) ++p;
    };
    // Moves past c, which must be followed by a digit; false when it is not.
    auto needDigitAfter = [&](std::string_view context) {
        ++p;
        if (p == end_) {
            failEof();
            return false;
        }
        if (!text::isAsciiDigit(*p)) {
            failAt(*p, context);
            return false;
        }
        return true;
    };
    if (*p == '-') {
        if (!needDigitAfter("in numeric literal")) return {};
    }
    if (*p == '0') {
        ++p;
    } else {
        digits();
    }
    if (p < end_ && *p == '.') {
        if (!needDigitAfter("after decimal point in numeric literal")) return {};
        digits();
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
        if (end_ - p >= 2 && (p[1] == '+' || p[1] == '-')) ++p;
        if (!needDigitAfter("in exponent of numeric literal")) return {};
        digits();
    }
    p_ = p;
    return {start, static_cast<std::size_t>(p - start)};
}

void Reader::scanLiteral(std::string_view word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (p_ + i == end_) {
            failEof();
            return;
        }
        if (p_[i] != word[i]) {
            std::string context = "in literal ";
            context += word;
            context += " (expecting '";
            context += word[i];
            context += "')";
            failAt(p_[i], context);
            return;
        }
    }
    p_ += word.size();
}

bool Reader::expect(Kind want, Place where, std::string_view type) {
    const Kind k = peek();
    if (k == want) return true;
    if (k == Kind::Null) {
        skip();
    } else {
        refuse(where, type);
    }
    return false;
}

void Reader::refuse(Place where, std::string_view type) {
    const Kind k = peek();
    if (k == Kind::None) return;
    if (k == Kind::Number) {
        const std::string_view number = scanNumber();
        if (!ok()) return;
        std::string found = "number ";
        found += number;
        typeError(found, where, type);
        return;
    }
    typeError(kindName(k), where, type);
    skip();
}

void Reader::text(std::string& field, Place where) {
    if (!expect(Kind::String, where, "string")) return;
    StringSpan s;
    if (!scanString(s)) return;
    if (plain(s)) {
        field.assign(s.begin, s.end);
    } else {
        unescape(s.begin, s.end, field);
    }
}

void Reader::integer(std::int64_t& field, std::int64_t min, std::int64_t max, Place where, std::string_view type) {
    if (!expect(Kind::Number, where, type)) return;
    const std::string_view number = scanNumber();
    if (!ok()) return;
    if (const auto v = integerIn(number, min, max)) {
        field = *v;
        return;
    }
    std::string found = "number ";
    found += number;
    typeError(found, where, type);
}

void Reader::int64(std::int64_t& field, Place where) {
    integer(field, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), where, "int64");
}

void Reader::texts(std::vector<std::string>& field, Place where) {
    field.clear();
    list(where, "[]string", [&] { text(field.emplace_back(), where); });
}

void Reader::textMap(std::map<std::string, std::string>& field, Place where) {
    if (peek() == Kind::Null) {
        field.clear();
        skip();
        return;
    }
    object(where, "map[string]string", [&](std::string_view key) {
        std::string name(key);
        std::string value;
        text(value, where);
        field.insert_or_assign(std::move(name), std::move(value));
    });
}

void Reader::bytes(std::string& field, Place where) {
    if (peek() == Kind::String) {
        base64String(field);
        return;
    }
    field.clear();
    list(where, "[]byte", [&] {
        std::int64_t b = 0;
        integer(b, 0, 255, where, "byte");
        field.push_back(static_cast<char>(b));
    });
}

void Reader::base64String(std::string& field) {
    // The usual body is a plain string of alphabet characters: decode it
    // straight from the input. Decoding succeeds without line breaks only when
    // nothing but alphabet and "=" stands before the first quote, so that quote
    // closes a string without escapes or control bytes.
    const char* begin = p_ + 1;
    if (const void* q = std::memchr(begin, '"', static_cast<std::size_t>(end_ - begin))) {
        const std::string_view raw(begin, static_cast<std::size_t>(static_cast<const char*>(q) - begin));
        const text::Base64Decoded d = text::base64Decode(raw, field);
        if (!d.faultAt && !d.lineBreaks) {
            p_ = static_cast<const char*>(q) + 1;
            return;
        }
    }
    // Anything else goes the long way: check the string, unescape it, and
    // count fault positions in the unescaped text.
    StringSpan s;
    if (!scanString(s)) return;
    std::string unescaped;
    unescape(s.begin, s.end, unescaped);
    const text::Base64Decoded d = text::base64Decode(unescaped, field);
    if (d.faultAt) noteFill("illegal base64 data at input byte " + std::to_string(*d.faultAt));
}

Status Reader::finish() const {
    if (syntax_) return *syntax_;
    if (fill_) return *fill_;
    return {};
}

}  // namespace qv::json
