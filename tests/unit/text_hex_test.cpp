#include "internal/text/hex.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(HexDigitValue, ReadsBothCasesAndNothingElse) {
    for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(hexDigitValue(c), c - '0');
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(hexDigitValue(static_cast<char>('a' + i)), 10 + i);
        EXPECT_EQ(hexDigitValue(static_cast<char>('A' + i)), 10 + i);
    }
    for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xc3'}) {
        EXPECT_EQ(hexDigitValue(c), -1) << c;
        EXPECT_FALSE(isHexDigit(c)) << c;
    }
}

TEST(AppendHex, WritesLeadingZerosInTheAskedCase) {
    std::string out = "%";
    appendHex(out, 0xAB, 2, HexCase::upper);
    appendHex(out, 0x7, 2);
    appendHex(out, 0x1F600, 8);
    appendHex(out, 0x12345, 4);  // only the low digits
    EXPECT_EQ(out, "%AB07" "0001f600" "2345");
}

}  // namespace
}  // namespace qv::text
