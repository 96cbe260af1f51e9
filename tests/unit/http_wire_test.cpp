// The bytes of a request on the wire, as a raw peer on 127.0.0.1 receives
// them: the request line, the head in its fixed order, and no field the
// client was told to leave out. Plain-http requests without a proxy go
// through the client's own engine, whose bytes must be those that the
// general transfer path has always written.
#include "internal/http/client.h"
#include "internal/loop/loop.h"
#include "internal/net/settings.h"

#include "net_peers.h"
#include "raw_peer.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

using testing::awaitResult;
using testing::mustParse;
using testing::settingsWith;
using testing::RawPeer;

TEST(HttpWire, RequestBytesAreExactlyTheHead) {
    RawPeer peer([](const std::string&) { return RawPeer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}; });
    Client client(settingsWith({}));
    const std::string host = "127.0.0.1:" + peer.port();
    const std::string agent = std::string("User-Agent: ") + net::kDefaultUserAgent + "\r\n";
    const std::string big(3 << 20, 'b');  // large enough for a client that would announce it first
    struct Case {
        std::string method;
        std::string path;
        net::HeaderFields headers;
        std::string body;
        std::string wire;  // with HOST standing for host
    } cases[] = {
        {"GET", "/v1/models", {}, "", "GET /v1/models HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
        {"", "", {}, "", "GET / HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
        {"POST", "/v1/chat?stream=1", {{"Content-Type", "application/json"}, {"X-Empty", ""}, {"Accept", "*/*"}}, "{}",
         "POST /v1/chat?stream=1 HTTP/1.1\r\nHost: HOST\r\n" + agent +
             "Content-Length: 2\r\nAccept: */*\r\nContent-Type: application/json\r\nX-Empty:\r\nAccept-Encoding: gzip\r\n\r\n{}"},
        {"POST", "/empty", {{"User-Agent", ""}, {"Accept-Encoding", "br"}}, "",
         "POST /empty HTTP/1.1\r\nHost: HOST\r\nContent-Length: 0\r\nAccept-Encoding: br\r\n\r\n"},
        {"PUT", "/big", {{"User-Agent", "mine/1"}}, big,
         "PUT /big HTTP/1.1\r\nHost: HOST\r\nUser-Agent: mine/1\r\nContent-Length: " + std::to_string(big.size()) +
             "\r\nAccept-Encoding: gzip\r\n\r\n" + big},
        {"HEAD", "/a/../b?", {{"Range", "bytes=0-1"}}, "", "HEAD /a/../b? HTTP/1.1\r\nHost: HOST\r\n" + agent + "Range: bytes=0-1\r\n\r\n"},
        {"DELETE", "/d", {}, "x", "DELETE /d HTTP/1.1\r\nHost: HOST\r\n" + agent + "Content-Length: 1\r\nAccept-Encoding: gzip\r\n\r\nx"},
        {"get", "/lower", {}, "", "get /lower HTTP/1.1\r\nHost: HOST\r\n" + agent + "Accept-Encoding: gzip\r\n\r\n"},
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
        wire.replace(wire.find("HOST"), 4, host);
        ASSERT_EQ(peer.requests.size(), 1u) << c.method << " " << c.path;
        EXPECT_EQ(peer.requests[0], wire) << c.method << " " << c.path;
    }
}

}  // namespace
}  // namespace qv::http
