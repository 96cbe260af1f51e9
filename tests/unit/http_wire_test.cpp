// The bytes of a request on the wire, as a raw peer on 127.0.0.1 receives
// them: the request line, the head in its fixed order, and no field the
// client was told to leave out. Both roads write the same head: the client's
// own engine (plain http without a proxy) and curl (here as the peer, standing
// in for an http proxy, receives it). The one difference that must exist is
// the request line, which names the whole target when it goes to a proxy (and
// there, as curl writes it, loses the "?" of an empty query).
#include "internal/http/client.h"
#include "internal/http/detail/failure.h"
#include "internal/loop/loop.h"
#include "internal/net/settings.h"

#include "net_peers.h"
#include "raw_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace qv::http {
namespace {

using testing::awaitResult;
using testing::mustParse;
using testing::settingsWith;
using testing::RawPeer;

struct Road {
    const char* name;
    bool throughProxy;
};

class HttpWire : public ::testing::TestWithParam<Road> {};

TEST_P(HttpWire, RequestBytesAreExactlyTheHead) {
    RawPeer peer([](const std::string&) { return RawPeer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
    const bool throughProxy = GetParam().throughProxy;
    // Loopback never goes through a proxy: curl's road is taken for a name
    // that only the proxy would know.
    Client client(settingsWith(throughProxy ? std::map<std::string, std::string>{{"HTTP_PROXY", "http://127.0.0.1:" + peer.port()}}
                                            : std::map<std::string, std::string>{}));
    const std::string host = throughProxy ? "provider.test:8080" : "127.0.0.1:" + peer.port();
    const std::string agent = std::string("User-Agent: ") + net::kDefaultUserAgent + "\r\n";
    const std::string big(3 << 20, 'b');  // large enough for a client that would announce it first
    struct Case {
        std::string method;
        std::string path;
        net::HeaderFields headers;
        std::string body;
        std::string wire;  // with TARGET standing for the request line's target, HOST for host
    } cases[] = {
        {"GET", "/v1/models", {}, "", "GET TARGET/v1/models HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
        {"", "", {}, "", "GET TARGET/ HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
        {"POST", "/v1/chat?stream=1", {{"Content-Type", "application/json"}, {"X-Empty", ""}, {"Accept", "*/*"}}, "{}",
         "POST TARGET/v1/chat?stream=1 HTTP/1.1\r\nHost: HOST\r\n" + agent +
             "Content-Length: 2\r\nAccept: */*\r\nContent-Type: application/json\r\nX-Empty:\r\nAccept-Encoding: gzip\r\n\r\n{}"},
        {"POST", "/empty", {{"User-Agent", ""}, {"Accept-Encoding", "br"}}, "",
         "POST TARGET/empty HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\nAccept-Encoding: br\r\n\r\n"},
        {"PUT", "/big", {{"User-Agent", "mine/1"}}, big,
         "PUT TARGET/big HTTP/1.1\r\nHost: HOST\r\nUser-Agent: mine/1\r\nContent-Length: " + std::to_string(big.size()) +
             "\r\nAccept-Encoding: gzip\r\n\r\n" + big},
        {"HEAD", "/a/../b?", {{"Range", "bytes=0-1"}}, "", "HEAD TARGET/a/../b? HTTP/1.1\r\nHost: HOST\r\n" + agent + "Range: bytes=0-1\r\n\r\n"},
        {"DELETE", "/d", {}, "x", "DELETE TARGET/d HTTP/1.1\r\nHost: HOST\r\n" + agent + "Content-Length: 1\r\nAccept-Encoding: gzip\r\n\r\nx"},
        {"get", "/lower", {}, "", "get TARGET/lower HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
    };
    for (auto& c : cases) {
        Request request;
        request.method = c.method;
        request.target = mustParse("http://" + host + c.path);
        request.headers = c.headers;
        request.body = c.body;
        peer.requests.clear();
        auto outcome = awaitResult<Exchange>([&](auto done) { client.send(std::move(request), done); });
        ASSERT_TRUE(outcome && outcome->answered()) << c.method << " " << c.path;
        std::string wire = c.wire;
        wire.replace(wire.find("TARGET"), 6, throughProxy ? "http://" + host : "");
        // curl rebuilds the target it names to a proxy, and that drops the "?"
        // of an empty query: the one difference of the head beyond the
        // request line's form.
        if (throughProxy && c.path.ends_with("?")) wire.erase(wire.find("? HTTP/1.1"), 1);
        wire.replace(wire.find("HOST"), 4, host);
        ASSERT_EQ(peer.requests.size(), 1u) << c.method << " " << c.path;
        EXPECT_EQ(peer.requests[0], wire) << c.method << " " << c.path;
    }
}

// Each way an exchange can fail has one text, whichever road it took. Where
// curl's road goes through the raw peer as a proxy, the peer's failures are
// the target's; a refused connection is tried on https, which no proxy here
// takes.
TEST_P(HttpWire, EachFailureHasOneTextOnBothRoads) {
    const bool throughProxy = GetParam().throughProxy;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* what;
        std::string method;
        std::vector<RawPeer::Reply> replies;  // to the requests in turn; the last one's outcome counts
        Exchange::Outcome outcome;
        std::string cause;                    // with HOST for the target's host and port
    } cases[] = {
        {"refused", "GET", {}, Exchange::Outcome::exchangeFailed, "dial tcp 127.0.0.1:1: connect: connection refused"},
        {"closed before any answer", "GET", {{"", true}}, Exchange::Outcome::exchangeFailed, "EOF"},
        {"closed idle, not to be sent again", "POST", {{ok}, {"", true}}, Exchange::Outcome::exchangeFailed,
         "http: server closed idle connection"},
        {"no HTTP answer", "GET", {{"garbage\r\n\r\n", true}}, Exchange::Outcome::exchangeFailed,
         "malformed HTTP response \"garbage\""},
        // curl refuses these lines without showing them: neither road does.
        {"bad status line", "GET", {{"HTTP/1.1 abc\r\n\r\n", true}}, Exchange::Outcome::exchangeFailed,
         "malformed HTTP response"},
        {"field line without a colon", "GET", {{"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", true}},
         Exchange::Outcome::exchangeFailed, "malformed MIME header line"},
        {"bad field name", "GET", {{"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", true}}, Exchange::Outcome::exchangeFailed,
         "malformed MIME header line: Bad Name: x"},
        {"bad chunk", "GET", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true}},
         Exchange::Outcome::bodyFailed, "malformed chunked encoding"},
        {"body cut short", "GET", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}},
         Exchange::Outcome::bodyFailed, "unexpected EOF"},
    };
    for (const auto& c : cases) {
        std::size_t answered = 0;
        RawPeer peer([&](const std::string&) { return c.replies.at(answered++); });
        Client client(settingsWith(throughProxy ? std::map<std::string, std::string>{{"HTTP_PROXY", "http://127.0.0.1:" + peer.port()}}
                                                : std::map<std::string, std::string>{}));
        std::string target = throughProxy ? "http://provider.test:8080" : "http://127.0.0.1:" + peer.port();
        if (c.replies.empty()) target = throughProxy ? "https://127.0.0.1:1" : "http://127.0.0.1:1";
        std::optional<Exchange> last;
        for (std::size_t i = 0; i < std::max<std::size_t>(c.replies.size(), 1); ++i) {
            Request request;
            request.method = c.method;
            request.target = mustParse(target + "/x");
            last = awaitResult<Exchange>([&](auto done) { client.send(std::move(request), done); });
            ASSERT_TRUE(last) << c.what;
        }
        EXPECT_EQ(last->outcome, c.outcome) << c.what;
        ASSERT_TRUE(last->error) << c.what;
        const std::string want = c.outcome == Exchange::Outcome::exchangeFailed
                                     ? methodWord(c.method) + " \"" + target + "/x\": " + c.cause
                                     : c.cause;
        EXPECT_EQ(last->error->text(), want) << c.what;
    }
}

// A peer may answer before the request's body has gone out. The call lets go
// of a body once its final answer is in, but never while a road may still
// be writing it (which the sanitizer builds would show).
TEST_P(HttpWire, AnAnswerBeforeTheBodyHasGoneOutKeepsTheBodyForTheRoad) {
    RawPeer peer([](const std::string&) { return RawPeer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}; },
                 /*answersHeads=*/true);
    const bool throughProxy = GetParam().throughProxy;
    Client client(settingsWith(throughProxy ? std::map<std::string, std::string>{{"HTTP_PROXY", "http://127.0.0.1:" + peer.port()}}
                                            : std::map<std::string, std::string>{}));
    Request request;
    request.method = "POST";
    request.target = mustParse(throughProxy ? "http://provider.test:8080/up" : "http://127.0.0.1:" + peer.port() + "/up");
    request.body = std::string(16 << 20, 'b');  // far more than a socket takes at once
    auto outcome = awaitResult<Exchange>([&](auto done) { client.send(std::move(request), done); });
    ASSERT_TRUE(outcome && outcome->answered()) << (outcome && outcome->error ? outcome->error->text() : "no outcome");
    EXPECT_EQ(outcome->response.body, "ok");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, HttpWire, ::testing::Values(Road{"engine", false}, Road{"curl", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::http
