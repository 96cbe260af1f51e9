// UTF-8 as the program reads it: shortest forms only, no surrogates, nothing
// above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::text {

// Decodes the sequence that begins at s[i]; returns its length, or 0 when the
// byte there does not begin a valid sequence.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& out);

bool validUtf8(std::string_view s);

}  // namespace qv::text
