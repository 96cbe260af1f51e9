// Filling a record: the field readers with their null and type rules, the
// fill errors they note, and the keys that name fields.
#include "internal/json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "internal/text/ascii.h"
#include "internal/text/base64.h"

namespace qv::json {
namespace {

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::null: return "null";
        case Kind::boolean: return "bool";
        case Kind::number: return "number";
        case Kind::string: return "string";
        case Kind::array: return "array";
        case Kind::object: return "object";
        case Kind::none: break;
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

bool Reader::expect(Kind want, Place where, std::string_view type) {
    const Kind k = peek();
    if (k == want) return true;
    if (k == Kind::null) {
        skip();
    } else {
        refuse(where, type);
    }
    return false;
}

void Reader::refuse(Place where, std::string_view type) {
    const Kind k = peek();
    if (k == Kind::none) return;
    if (k == Kind::number) {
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
    if (!expect(Kind::string, where, "string")) return;
    StringSpan s;
    if (!scanString(s)) return;
    if (plain(s)) {
        field.assign(s.begin, s.end);
    } else {
        unescape(s, field);
    }
}

void Reader::integer(std::int64_t& field, std::int64_t min, std::int64_t max, Place where, std::string_view type) {
    if (!expect(Kind::number, where, type)) return;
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
    if (peek() == Kind::null) {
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
    if (peek() == Kind::string) {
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

std::string_view Reader::bytesOverInput(Place where) {
    char* const front = writable_;
    // The usual body, a plain string of alphabet characters, is decoded where
    // it stands; anything else is read by bytes() and copied to the front.
    if (peek() == Kind::string) {
        if (decoded_ && p_ == front + decoded_->quote) {
            std::memmove(front, p_ + 1, decoded_->size);
            p_ += decoded_->size + 2;
            return {front, decoded_->size};
        }
        const char* begin = p_ + 1;
        if (const void* q = std::memchr(begin, '"', static_cast<std::size_t>(end_ - begin))) {
            const auto* close = static_cast<const char*>(q);
            char* text = front + (begin - front);
            if (auto size = text::base64DecodeOver(text, static_cast<std::size_t>(close - begin), front)) {
                p_ = close + 1;
                return {front, *size};
            }
            // The text is back as it was; the bytes may have covered the
            // opening quote, where reading starts again.
            text[-1] = '"';
        }
    }
    std::string decoded;
    bytes(decoded, where);
    std::memcpy(front, decoded.data(), decoded.size());
    return {front, decoded.size()};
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
    unescape(s, unescaped);
    const text::Base64Decoded d = text::base64Decode(unescaped, field);
    if (d.faultAt) noteFill("illegal base64 data at input byte " + std::to_string(*d.faultAt));
}

}  // namespace qv::json
