// Hexadecimal digits, as escapes in quoted texts, JSON strings and URLs and
// IPv6 groups write and read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::text {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of a hexadecimal digit in either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

enum class HexCase { lower, upper };

// Appends the low `digits` hexadecimal digits of value, leading zeros included.
inline void appendHex(std::string& out, std::uint32_t value, int digits, HexCase letters = HexCase::lower) {
    const std::string_view set = letters == HexCase::lower ? kLowerHexDigits : kUpperHexDigits;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += set[(value >> shift) & 0xF];
}

}  // namespace qv::text
