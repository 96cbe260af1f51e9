// The texts of the HTTP client's failures.
#include "internal/http/detail/failure.h"

#include "net_peers.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

using testing::mustParse;

TEST(MethodWord, KeepsFirstCharacterAndLowersTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"GET", "Get"}, {"POST", "Post"}, {"get", "get"}, {"pOST", "post"}, {"", "Get"}, {"M-SEARCH", "M-search"},
    };
    for (const auto& [method, word] : cases) EXPECT_EQ(methodWord(method), word) << method;
}

TEST(ExchangeError, NamesMethodQuotedUrlAndWrapsTheCause) {
    Error failed = exchangeError("GET", mustParse("http://127.0.0.1:1/v1/models"),
                                 Error("i/o timeout", Error::Kind::timeout));
    EXPECT_EQ(failed.text(), "Get \"http://127.0.0.1:1/v1/models\": i/o timeout");
    EXPECT_EQ(failed.kind(), Error::Kind::timeout);
    ASSERT_NE(failed.cause(), nullptr);
    EXPECT_EQ(failed.cause()->text(), "i/o timeout");
}

TEST(ExchangeError, ShowsPasswordAsStars) {
    std::string text = exchangeError("POST", mustParse("http://user:s3cret@host:8080/a?b=c"), Error("x")).text();
    EXPECT_EQ(text, "Post \"http://user:***@host:8080/a?b=c\": x");
}

TEST(DialTimeout, NamesTheTargetsHostAndPort) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:8080/v1", "dial tcp localhost:8080: i/o timeout"},
        {"http://10.0.0.1/v1", "dial tcp 10.0.0.1:80: i/o timeout"},
        {"https://api.example.com/v1", "dial tcp api.example.com:443: i/o timeout"},
        {"http://[::1]:9/", "dial tcp [::1]:9: i/o timeout"},
    };
    for (const auto& [target, text] : cases) {
        Error failed = dialTimeout(mustParse(target));
        EXPECT_EQ(failed.text(), text);
        EXPECT_EQ(failed.kind(), Error::Kind::timeout);
    }
}

}  // namespace
}  // namespace qv::http
