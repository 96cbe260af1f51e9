#include "internal/text/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::text
