/*
 * These helpers keep no state: a lookup by name hands out a pointer or view into the caller's
 * list, good only until that list changes, and the value checks only read.
 */
#include "internal/net/fields.h"

#include "internal/net/token.h"
#include "internal/text/ascii.h"

namespace qv::net {

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    if (!isToken(name)) return out;
    bool startsWord = true;
    for (char& c : out) {
        c = startsWord ? text::upperAscii(c) : text::lowerAscii(c);
        startsWord = c == '-';
    }
    return out;
}

const HeaderField* findField(const HeaderFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (text::equalsIgnoringCase(field.name, name)) return &field;
    }
    return nullptr;
}

std::string_view fieldValue(const HeaderFields& fields, std::string_view name) {
    const HeaderField* field = findField(fields, name);
    return field ? std::string_view(field->value) : std::string_view();
}

bool isFieldValue(std::string_view value) {
    // Unsigned, so that bytes from 0x80 up pass instead of comparing as negative numbers below
    // 0x20.
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool hasToken(std::string_view value, std::string_view token) {
    while (true) {
        std::size_t comma = value.find(',');
        // Without a comma, substr takes the whole rest: "a, b" is tested as "a", then as "b",
        // where the loop ends.
        if (text::equalsIgnoringCase(text::trimBlanks(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace qv::net
