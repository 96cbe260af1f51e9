/*
 * Lowers, compares and trims text byte by byte, whatever the locale; the trims return views into
 * the caller's characters, which must outlive them.
 */
#include "internal/text/ascii.h"

#include <algorithm>

namespace qv::text {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const std::size_t begin = s.find_first_not_of(kSpace);
    // Empty or all-blank text ends here, since substr would throw at npos; otherwise " a b " gives
    // begin 1, last 3 and length 3.
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace qv::text
