// ASCII case and blanks: header names, URL schemes and the proxy variables
// depend on bytes beyond ASCII being left alone.
#include "internal/text/ascii.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(EqualsIgnoringCase, FoldsAsciiLettersOnly) {
    struct Case { std::string a, b; bool equal; };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"UPGRADE", "upgrade", true},
        {"", "", true},
        {"Host", "Hos", false},
        {"x-a", "x_a", false},
        {"@", "`", false},                 // neighbours of the letters, 0x20 apart
        {"[", "{", false},
        {"\xc3\xa9", "\xc3\x89", false},   // é and É: not ASCII, not folded
        {"k", "\xe2\x84\xaa", false},      // KELVIN SIGN is no 'k' here
    };
    for (const auto& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(LowerAscii, LowersAsciiLettersAndKeepsOtherBytes) {
    EXPECT_EQ(lowerAscii("HTTP+Unix.Socket-9"), "http+unix.socket-9");
    EXPECT_EQ(lowerAscii("\xc3\x89X@[`{"), "\xc3\x89x@[`{");
    EXPECT_EQ(upperAscii('a'), 'A');
    EXPECT_EQ(upperAscii('-'), '-');
}

TEST(Trim, BlanksAreSpaceAndTabWhiteSpaceIsAllAsciiSpace) {
    struct Case { std::string in, blanks, space; };
    const Case cases[] = {
        {" \t a b \t ", "a b", "a b"},
        {"\r\nx\v\f", "\r\nx\v\f", "x"},
        {"  ", "", ""},
        {"", "", ""},
        {"\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x"},  // NO-BREAK SPACE is not ASCII space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimBlanks(c.in), c.blanks) << c.in;
        EXPECT_EQ(trimSpace(c.in), c.space) << c.in;
    }
}

}  // namespace
}  // namespace qv::text
