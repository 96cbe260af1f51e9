#include "internal/text/quote.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(Quote, EscapesWhatWouldNotReadBack) {
    struct Case { std::string in, want; };
    const Case cases[] = {
        {"", R"("")"},
        {"http://localhost:11434", R"("http://localhost:11434")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
        {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
        {"\xff", R"("\xff")"},
        {"\xc3", R"("\xc3")"},          // cut sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
        {"h\xc3\xa9llo \xe2\x9c\x93", "\"h\xc3\xa9llo \xe2\x9c\x93\""},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xc2\x85", R"("\u0085")"},
        {"a\xc2\xa0" "b\xe3\x80\x80", R"("a\u00a0b\u3000")"},  // spaces other than the blank
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(BracketList, JoinsWithBlanks) {
    EXPECT_EQ(bracketList({}), "[]");
    EXPECT_EQ(bracketList({"a"}), "[a]");
    EXPECT_EQ(bracketList({"a", "a", "", ""}), "[a a  ]");
}

}  // namespace
}  // namespace qv::text
