#include "internal/errors/error.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Error, WrapPrefixesTextAndKeepsTheCause) {
    Error inner("unexpected EOF");
    Error outer = Error::wrap("read: ", Error::wrap("websocket: ", inner));
    EXPECT_EQ(outer.text(), "read: websocket: unexpected EOF");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "websocket: unexpected EOF");
    EXPECT_EQ(outer.root().text(), "unexpected EOF");
    EXPECT_EQ(inner.cause(), nullptr);
}

TEST(Result, HoldsEitherValueOrError) {
    Result<int> good(7);
    Result<int> bad(Error("no"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "no");
    Status fine;
    Status failed(Error("x"));
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(failed.error().text(), "x");
}

}  // namespace
}  // namespace qv
