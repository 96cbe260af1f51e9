// ASCII character classes, case and blanks: the byte-level rules of header
// names, URL schemes and hosts, tokens and the proxy variables. Bytes beyond
// ASCII belong to no class and have no case here.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

// A blank as header lines use it: the space or the tab.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// s with its ASCII letters in lower case.
std::string lowerAscii(std::string_view s);

// a and b hold the same text when ASCII letters are compared without regard
// to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// s without the blanks and tabs at either end.
std::string_view trimBlanks(std::string_view s);

// s without ASCII white space (blank, tab, LF, VT, FF, CR) at either end.
std::string_view trimSpace(std::string_view s);

}  // namespace qv::text
