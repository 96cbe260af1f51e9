// The texts of the HTTP client's failures.
#include "internal/http/detail/curl_failure.h"
#include "internal/http/detail/failure.h"

#include "net_peers.h"

#include <gtest/gtest.h>

#include <cerrno>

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
        Error failed = dialTimeout(dialTarget(mustParse(target)));
        EXPECT_EQ(failed.text(), text);
        EXPECT_EQ(failed.kind(), Error::Kind::timeout);
    }
}

// What curl tells, in the engine's words where both roads can say the same,
// in curl's own otherwise.
TEST(CurlFailure, SpeaksTheEnginesWords) {
    struct Case {
        const char* what;
        CurlFailure failure;
        const char* target;
        std::string text;
    } cases[] = {
        {"refused", {.code = CURLE_COULDNT_CONNECT, .detail = "Failed to connect", .osError = ECONNREFUSED},
         "https://[::1]:9/", "dial tcp [::1]:9: connect: connection refused"},
        {"connect failure without the system's error", {.code = CURLE_COULDNT_CONNECT, .detail = "Failed to connect"},
         "https://h/", "Failed to connect"},
        {"no address for the name", {.code = CURLE_COULDNT_RESOLVE_HOST, .detail = "Could not resolve host: nowhere.test"},
         "https://nowhere.test/", "dial tcp: lookup nowhere.test: no such host"},
        {"status line refused", {.code = CURLE_WEIRD_SERVER_REPLY, .detail = "x", .requestSent = true}, "https://h/",
         "malformed HTTP response"},
        {"head line refused", {.code = CURLE_WEIRD_SERVER_REPLY, .detail = "Header without colon", .requestSent = true, .statusLineSeen = true},
         "https://h/", "malformed MIME header line"},
        {"refused before any request", {.code = CURLE_UNSUPPORTED_PROTOCOL, .detail = "Protocol not supported"}, "https://h/",
         "Protocol not supported"},
        {"chunks curl cannot read",
         {.code = CURLE_RECV_ERROR, .detail = "Illegal or missing hexadecimal sequence in chunked-encoding", .chunkedBody = true},
         "https://h/", "malformed chunked encoding"},
        {"any other receive failure", {.code = CURLE_RECV_ERROR, .detail = "Connection reset by peer"}, "https://h/",
         "Connection reset by peer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curlFailure(c.failure, mustParse(c.target)).text(), c.text) << c.what;
    }
}

}  // namespace
}  // namespace qv::http
