// HTTP tokens: the characters a method or a header name may hold.
#pragma once

#include <string_view>

#include "internal/text/ascii.h"

namespace qv::net {

// A token character: an ASCII letter or digit, or one of !#$%&'*+-.^_`|~.
constexpr bool isTokenChar(char c) {
    if (text::isAsciiAlnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A non-empty run of token characters.
constexpr bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

}  // namespace qv::net
