// The syntax walk: white space, values by their first byte, the brackets and
// separators of objects and arrays, numbers and literals, and the errors that
// stop reading. Strings are read in reader_strings.cpp, fields filled in
// reader_fields.cpp.
#include "internal/json/reader.h"

#include "internal/text/ascii.h"
#include "internal/text/quote.h"
#include "internal/text/utf8.h"

namespace qv::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offending byte as syntax errors show it: the character U+0000..U+00FF
// that it numbers, quoted like a text but in single quotes.
std::string quoteChar(unsigned char c) {
    // The quotes are spelled out because text::quote escapes for double quotes, while the result
    // stands in single ones.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string character;
    text::appendUtf8(character, c);
    std::string quoted = text::quote(character);
    quoted.front() = '\'';
    quoted.back() = '\'';
    return quoted;
}

}  // namespace

void Reader::failEof() {
    // The first syntax error stands; later ones, here and in failAt, are dropped.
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

bool Reader::skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
    return p_ < end_;
}

bool Reader::blank() { return ok() && !skipSpace(); }

// Moves past white space only and leaves p_ on the value's first byte, so it can be called
// repeatedly; open, skip and the scan functions count on that position.
Kind Reader::peek() {
    if (!ok()) return Kind::none;
    if (!skipSpace()) {
        failEof();
        return Kind::none;
    }
    switch (*p_) {
        case '{': return Kind::object;
        case '[': return Kind::array;
        case '"': return Kind::string;
        case 't':
        case 'f': return Kind::boolean;
        case 'n': return Kind::null;
        default:
            if (*p_ == '-' || text::isAsciiDigit(*p_)) return Kind::number;
            failAt(*p_, "looking for beginning of value");
            return Kind::none;
    }
}

// Walks nested values with a stack of its own instead of recursion, so that input nested up to
// kMaxDepth levels does not use up the call stack. Each round reads one scalar or opens one
// container, then the inner loop closes whatever ends there.
void Reader::skip() {
    // Whether each container opened here is an object: what may follow a value
    // inside it depends on that.
    std::vector<bool> objects;
    for (;;) {
        bool opened = false;
        switch (peek()) {
            case Kind::none: return;
            case Kind::object:
            case Kind::array: {
                const bool object = *p_ == '{';
                if (!open(*p_)) return;
                objects.push_back(object);
                // Tells the first nextMember or nextElement call that no comma is due yet.
                opened = true;
                break;
            }
            case Kind::string: {
                StringSpan s;
                scanString(s);
                break;
            }
            case Kind::number: scanNumber(); break;
            case Kind::boolean: scanLiteral(*p_ == 't' ? "true" : "false"); break;
            case Kind::null: scanLiteral("null"); break;
        }
        // Close what ends here, up to a container with another value to read.
        for (;;) {
            // An empty stack means the value skip was called for is complete.
            if (!ok() || objects.empty()) return;
            // Without a place for the key, its syntax is still checked but it is not unescaped.
            const bool more = objects.back() ? nextMember(opened, nullptr) : nextElement(opened);
            if (more) break;
            objects.pop_back();
            // The closed container was itself a value of its parent, so a comma must come next
            // there: in "[[],2]" the outer array continues with first set to false.
            opened = false;
        }
    }
}

bool Reader::open(char bracket) {
    if (peek() != (bracket == '{' ? Kind::object : Kind::array)) return false;
    // Level 10000 is still read and level 10001 fails. The count is not taken back then, as the
    // recorded error ends all reading.
    if (++depth_ > kMaxDepth) {
        failAt(bracket, "exceeded max depth");
        return false;
    }
    ++p_;
    return true;
}

// Returns true with p_ just after the colon, ready for the value. It returns false both at the
// closing brace and on an error, which callers tell apart by ok() or finish().
bool Reader::nextMember(bool first, std::string_view* key) {
    if (!ok()) return false;
    if (!skipSpace()) {
        failEof();
        return false;
    }
    char c = *p_;
    // The brace is accepted only before a comma is taken. In {"a":1,} the comma is consumed first,
    // and the brace then fails as the start of a key.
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
        // A plain key is a view straight into the input. Any other is decoded into key_, which the
        // next such key overwrites.
        if (plain(s)) {
            *key = std::string_view(s.begin, static_cast<std::size_t>(s.end - s.begin));
        } else {
            unescape(s, key_);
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
    // What follows the comma is left to the reader of the element: in "[1,]" this returns true,
    // and peek then reports the bracket as no beginning of a value.
    ++p_;
    return true;
}

// Needs p_ on a minus sign or digit, as peek leaves it for Kind::number. It works on a copy, so p_
// moves only once the whole number is well formed; a failure gives an empty view and a recorded
// error.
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
        // Nothing but a fraction or exponent may extend a leading zero. "01" is read as 0, and
        // inside an array the 1 then fails where a comma or bracket is due.
        ++p;
    } else {
        digits();
    }
    if (p < end_ && *p == '.') {
        if (!needDigitAfter("after decimal point in numeric literal")) return {};
        digits();
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
        // Steps onto the sign so that needDigitAfter moves past it: in "1e+5" it checks the 5, and
        // "1e+" ends as an unexpected EOF.
        if (end_ - p >= 2 && (p[1] == '+' || p[1] == '-')) ++p;
        if (!needDigitAfter("in exponent of numeric literal")) return {};
        digits();
    }
    p_ = p;
    return {start, static_cast<std::size_t>(p - start)};
}

void Reader::scanLiteral(std::string_view word) {
    // Starts at 1 because peek chose the word by its first byte. "nulx" fails at i = 3 with 'x' in
    // literal null (expecting 'l'), while "nul" is an unexpected EOF.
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

Status Reader::finish() const {
    // A syntax error wins even if a fill error was recorded before it.
    if (syntax_) return *syntax_;
    if (fill_) return *fill_;
    return {};
}

}  // namespace qv::json
