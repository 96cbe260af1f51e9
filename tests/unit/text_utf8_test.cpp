#include "internal/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv::text {
namespace {

TEST(ValidUtf8, AcceptsShortestFormsOnly) {
    struct Case { std::string in; bool valid; };
    const Case cases[] = {
        {"", true},
        {"bye", true},
        {"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"\xc3", false},              // cut sequence
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // encoded surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"ok\x80", false},            // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.valid) << c.in;
}

TEST(AppendUtf8, WritesTheShortestFormAtEveryLengthBoundary) {
    struct Case { char32_t cp; std::string want; };
    const Case cases[] = {
        {0x00, std::string(1, '\0')}, {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},           {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},      {0xFFFD, "\xef\xbf\xbd"},
        {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        std::string out = "a";
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, "a" + c.want) << static_cast<std::uint32_t>(c.cp);
        char32_t back = 0;
        EXPECT_EQ(decodeUtf8(out, 1, back), c.want.size());
        EXPECT_EQ(back, c.cp);
    }
}

}  // namespace
}  // namespace qv::text
