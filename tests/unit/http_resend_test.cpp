// Which failed requests go out again, and the guard that holds curl to it.
#include "internal/http/detail/resend.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

TEST(MayResend, OnlyAfterAReusedConnectionFailedBeforeTheAnswer) {
    const FailedAttempt fresh{false, false, false};
    const FailedAttempt answered{true, true, true};
    EXPECT_FALSE(mayResend("GET", {}, fresh));
    EXPECT_FALSE(mayResend("GET", {}, answered));
    EXPECT_TRUE(mayResend("GET", {}, {true, true, false}));
}

TEST(MayResend, AfterWritingOnlyWhatCannotActTwice) {
    struct Case {
        std::string method;
        net::HeaderFields headers;
        bool written;
        bool resend;
    };
    const Case cases[] = {
        {"POST", {}, false, true},  // nothing reached the provider
        {"POST", {}, true, false},
        {"GET", {}, true, true},
        {"", {}, true, true},
        {"HEAD", {}, true, true},
        {"OPTIONS", {}, true, true},
        {"TRACE", {}, true, true},
        {"get", {}, true, false},  // only the exact methods count
        {"DELETE", {}, true, false},
        {"PUT", {}, true, false},
        {"POST", {{"Idempotency-Key", "k1"}}, true, true},
        {"PATCH", {{"X-Idempotency-Key", ""}}, true, true},
        {"POST", {{"X-Idempotency", "k1"}}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayResend(c.method, c.headers, {true, c.written, false}), c.resend) << c.method << " " << c.written;
    }
}

// The counters curl shows in its prerequest callback at each attempt of one
// transfer, as seen with curl 7.88: the first attempt on a kept-alive
// connection (no new connection), its request written, then the repeat on a
// new connection.
TEST(ResendGuard, RefusesARepeatTheRuleForbids) {
    const ResendGuard::Counters firstOnReused{0, 0, 0};
    const ResendGuard::Counters repeatAfterWriting{127, 1, 0};

    ResendGuard post;
    EXPECT_TRUE(post.allowAttempt("POST", {}, firstOnReused));
    EXPECT_FALSE(post.allowAttempt("POST", {}, repeatAfterWriting));
    EXPECT_TRUE(post.refused());

    ResendGuard get;
    EXPECT_TRUE(get.allowAttempt("GET", {}, firstOnReused));
    EXPECT_TRUE(get.allowAttempt("GET", {}, {55, 1, 0}));
    EXPECT_FALSE(get.refused());

    ResendGuard unwritten;
    EXPECT_TRUE(unwritten.allowAttempt("POST", {}, firstOnReused));
    EXPECT_TRUE(unwritten.allowAttempt("POST", {}, {0, 1, 0}));

    // A new connection that fails is never tried again, whatever the method.
    ResendGuard fresh;
    EXPECT_TRUE(fresh.allowAttempt("GET", {}, {0, 1, 0}));
    EXPECT_FALSE(fresh.allowAttempt("GET", {}, {55, 2, 0}));

    // The second attempt was on a new connection: a third is refused.
    ResendGuard twice;
    EXPECT_TRUE(twice.allowAttempt("GET", {}, firstOnReused));
    EXPECT_TRUE(twice.allowAttempt("GET", {}, {55, 1, 0}));
    EXPECT_FALSE(twice.allowAttempt("GET", {}, {110, 2, 0}));
}

}  // namespace
}  // namespace qv::http
