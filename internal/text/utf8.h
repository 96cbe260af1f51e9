// UTF-8 as the program reads and writes it: shortest forms only, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::text {

// Decodes the sequence that begins at s[i]; returns its length, or 0 when the
// byte there does not begin a valid sequence.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& out);

bool validUtf8(std::string_view s);

// Appends the UTF-8 sequence of cp, a code point of at most U+10FFFF.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace qv::text
