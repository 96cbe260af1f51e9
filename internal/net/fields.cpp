#include "internal/net/fields.h"

#include "internal/net/token.h"

#include <algorithm>

namespace qv::net {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    if (!isToken(name)) return out;
    bool startsWord = true;
    for (char& c : out) {
        c = startsWord ? upper(c) : lower(c);
        startsWord = c == '-';
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

const HeaderField* findField(const HeaderFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (equalsIgnoringCase(field.name, name)) return &field;
    }
    return nullptr;
}

std::string_view fieldValue(const HeaderFields& fields, std::string_view name) {
    const HeaderField* field = findField(fields, name);
    return field ? std::string_view(field->value) : std::string_view();
}

std::string_view trimBlanks(std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return value;
}

bool isFieldValue(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool hasToken(std::string_view value, std::string_view token) {
    while (true) {
        std::size_t comma = value.find(',');
        if (equalsIgnoringCase(trimBlanks(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace qv::net
