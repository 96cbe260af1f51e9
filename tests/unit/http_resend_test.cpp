// Which failed requests go out again, and the guard that holds curl to it.
#include "internal/http/detail/resend.h"

#include <gtest/gtest.h>

#include <vector>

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
    using Counters = ResendGuard::Counters;
    const Counters firstOnReused{0, 0, 0};
    struct Case {
        const char* what;
        std::string method;
        std::vector<Counters> attempts;  // all but the last are allowed
        bool lastAllowed;
    } cases[] = {
        {"a POST written on a reused connection", "POST", {firstOnReused, {127, 1, 0}}, false},
        {"a GET written on a reused connection", "GET", {firstOnReused, {55, 1, 0}}, true},
        {"a POST not written", "POST", {firstOnReused, {0, 1, 0}}, true},
        // A new connection that fails is never tried again, whatever the method.
        {"a GET on a new connection", "GET", {{0, 1, 0}, {55, 2, 0}}, false},
        // The second attempt was on a new connection: a third is refused.
        {"a third attempt", "GET", {firstOnReused, {55, 1, 0}, {110, 2, 0}}, false},
    };
    for (const auto& c : cases) {
        ResendGuard guard;
        for (std::size_t i = 0; i + 1 < c.attempts.size(); ++i) {
            EXPECT_TRUE(guard.allowAttempt(c.method, {}, c.attempts[i])) << c.what << ", attempt " << i + 1;
        }
        EXPECT_EQ(guard.allowAttempt(c.method, {}, c.attempts.back()), c.lastAllowed) << c.what;
        EXPECT_EQ(guard.refused(), !c.lastAllowed) << c.what;
    }
}

}  // namespace
}  // namespace qv::http
