// The identity that tells a socket from a later one under the same number: the
// event loop takes a registration up again only on its word.
#include "internal/platform/sockets.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(PlatformSocketIdentity, StaysWithItsSocketAndNotWithItsNumber) {
    asio::io_context context;
    asio::ip::tcp::socket first(context, asio::ip::tcp::v4());
    NativeSocket number = first.native_handle();
    auto identity = socketIdentity(number);
    if (!identity) GTEST_SKIP() << "this system gives sockets no identity; its waits keep no registration";
    asio::ip::tcp::socket other(context, asio::ip::tcp::v4());
    EXPECT_EQ(socketIdentity(number), identity) << "the same socket, asked again";
    EXPECT_NE(socketIdentity(other.native_handle()), identity) << "another open socket";

    first.close();
    EXPECT_EQ(socketIdentity(number), std::nullopt) << "a number that names nothing";
    // The system hands out the lowest free number: the closed socket's.
    asio::ip::tcp::socket next(context, asio::ip::tcp::v4());
    ASSERT_EQ(next.native_handle(), number);
    EXPECT_NE(socketIdentity(number), identity) << "a new socket under the old number";
}

}  // namespace
}  // namespace qv::platform
