// The bytes of a request on the wire, as a raw peer on 127.0.0.1 receives
// them: the request line, the head in its fixed order, and no field the
// client was told to leave out. Plain-http requests without a proxy go
// through the client's own engine, whose bytes must be those that the
// general transfer path has always written.
#include "internal/http/client.h"
#include "internal/loop/loop.h"
#include "internal/net/settings.h"

#include "net_peers.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

namespace qv::http {
namespace {

using testing::awaitResult;
using testing::mustParse;
using testing::settingsWith;

// Accepts connections and answers every request with an empty 200, keeping
// the raw bytes of each request (head and body) in the order received.
class RawPeer {
public:
    RawPeer() : acceptor_(loop::context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) { accept(); }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
    std::vector<std::string> requests;

private:
    struct Link {
        explicit Link(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::string in;
    };

    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            readHead(std::make_shared<Link>(std::move(socket)));
            accept();
        });
    }

    void readHead(std::shared_ptr<Link> link) {
        asio::async_read_until(link->socket, asio::dynamic_buffer(link->in), "\r\n\r\n",
                               [this, link](const asio::error_code& ec, std::size_t headEnd) {
                                   if (ec) return;
                                   readBody(link, headEnd, bodyLength(link->in.substr(0, headEnd)));
                               });
    }

    static std::size_t bodyLength(const std::string& head) {
        std::size_t at = head.find("\r\nContent-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    }

    void readBody(std::shared_ptr<Link> link, std::size_t headEnd, std::size_t length) {
        if (link->in.size() < headEnd + length) {
            auto buffer = std::make_shared<std::array<char, 65536>>();
            link->socket.async_read_some(asio::buffer(*buffer), [this, link, buffer, headEnd, length](const asio::error_code& ec, std::size_t n) {
                if (ec) return;
                link->in.append(buffer->data(), n);
                readBody(link, headEnd, length);
            });
            return;
        }
        requests.push_back(link->in.substr(0, headEnd + length));
        link->in.erase(0, headEnd + length);
        static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        asio::async_write(link->socket, asio::buffer(answer), [this, link](const asio::error_code& ec, std::size_t) {
            if (!ec) readHead(link);
        });
    }

    asio::ip::tcp::acceptor acceptor_;
};

TEST(HttpWire, RequestBytesAreExactlyTheHead) {
    RawPeer peer;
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
