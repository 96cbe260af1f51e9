// The client's own engine (plain http, no proxy) against answers written byte
// by byte: how each body is framed, which connections go back to the pool,
// the wait for a 100-continue, and localhost reached over either loopback,
// racing past a loopback that drops or refuses.
#include "internal/http/client.h"
#include "internal/http/detail/engine.h"
#include "internal/net/fields.h"

#include "net_peers.h"
#include "raw_peer.h"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace qv::http {
namespace {

using testing::mustParse;
using testing::RawPeer;
using testing::settingsWith;

using testing::describe;
using testing::getRequest;
using testing::sendAndAwait;

const std::string kEmptyAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST(HttpEngine, TakesOnlyPlainHttpToAPortATcpConnectionCanHave) {
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:65535/x", true},
        {"https://127.0.0.1/x", false},
        // Ports beyond 16 bits would wrap around to another port; curl refuses them.
        {"http://127.0.0.1:65616/x", false},
        {"http://127.0.0.1:0/x", false},
        {"http://127.0.0.1:99999999999999999999/x", false},
    };
    for (const auto& [target, reached] : cases) EXPECT_EQ(engineReaches(mustParse(target)), reached) << target;
}

TEST(HttpEngine, FramesEachBodyAndPoolsOnlyConnectionsLeftClean) {
    struct Case {
        const char* what;
        std::string method;
        RawPeer::Reply reply;
        std::string outcome;  // describe() of the exchange
        std::string body;
        bool pooled;  // the next request goes on the same connection
    } cases[] = {
        {"chunked, with a trailer", "GET",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-T: 1\r\n\r\n"},
         "answered 200", "hello world", true},
        {"by length", "GET", {"HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nabc"}, "answered 201", "abc", true},
        {"HTTP/1.0 until the close", "GET", {"HTTP/1.0 200 OK\r\n\r\nuntil close", true}, "answered 200", "until close", false},
        {"HTTP/1.0 kept alive", "GET", {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"},
         "answered 200", "ok", true},
        {"HTTP/1.1 without a length", "GET", {"HTTP/1.1 200 OK\r\n\r\nto the end", true}, "answered 200", "to the end", false},
        {"Connection: close", "GET", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
         "answered 200", "ok", false},
        {"204", "GET", {"HTTP/1.1 204 No Content\r\n\r\n"}, "answered 204", "", true},
        {"304 with a length", "GET", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"}, "answered 304", "", true},
        {"HEAD with a length", "HEAD", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"}, "answered 200", "", true},
        {"interim answers first", "GET",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"},
         "answered 200", "!", true},
        {"bytes after the answer", "GET", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n"},
         "answered 200", "ok", false},
        {"bytes after an answer without a body", "GET", {"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"},
         "answered 204", "", false},
        {"chunked, cut", "GET", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true}, "unexpected EOF", "hel",
         false},
        {"chunked, broken", "GET", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, "malformed chunked encoding", "",
         false},
        {"a length that is no number", "GET", {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"}, "", "", false},
        {"no HTTP/1 answer", "GET", {"SSH-2.0-x\r\n\r\n"}, "", "", false},
    };
    RawPeer::Reply current;
    RawPeer peer([&](const std::string& request) {
        return request.starts_with("GET /next ") ? RawPeer::Reply{kEmptyAnswer} : current;
    });
    Client client(settingsWith({}));
    const std::string base = "http://127.0.0.1:" + peer.port();
    for (const auto& c : cases) {
        current = c.reply;
        Request request;
        request.method = c.method;
        request.target = mustParse(base + "/case");
        Exchange e = sendAndAwait(client, std::move(request));
        if (c.outcome.empty()) {
            EXPECT_EQ(e.outcome, Exchange::Outcome::exchangeFailed) << c.what << ": " << describe(e);
            ASSERT_TRUE(e.error) << c.what;
            EXPECT_EQ(e.error->kind(), Error::Kind::protocol) << c.what << ": " << e.error->text();
            EXPECT_TRUE(e.error->text().starts_with("Get \"" + base + "/case\": ")) << c.what << ": " << e.error->text();
        } else {
            EXPECT_EQ(describe(e), c.outcome) << c.what;
            EXPECT_EQ(e.response.body, c.body) << c.what;
            EXPECT_EQ(net::fieldValue(e.response.headers, "Transfer-Encoding"), "") << c.what;
        }
        const int connections = peer.connections;
        Exchange next = sendAndAwait(client, getRequest(base + "/next"));
        ASSERT_TRUE(next.answered()) << c.what << ": " << describe(next);
        EXPECT_EQ(peer.connections == connections, c.pooled) << c.what;
    }
}

// A request that expects a 100-continue holds its body back for it, a
// second at most, and never sends it after a final answer.
TEST(HttpEngine, HoldsTheBodyForAHundredContinue) {
    Client client(settingsWith({}));
    auto post = [&](const std::string& port) {
        Request request;
        request.method = "PUT";
        request.target = mustParse("http://127.0.0.1:" + port + "/up");
        request.headers = {{"Expect", "100-continue"}};
        request.body = "held";
        return sendAndAwait(client, std::move(request));
    };

    RawPeer silent([](const std::string& request) {
        // Answered only once the body came without a go-ahead.
        return RawPeer::Reply{request.ends_with("\r\n\r\nheld") ? "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngot!" : ""};
    });
    Exchange waited = post(silent.port());
    ASSERT_TRUE(waited.answered()) << describe(waited);
    EXPECT_EQ(waited.response.body, "got!");

    RawPeer refusing([](const std::string&) { return RawPeer::Reply{"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n"}; },
                     /*answersHeads=*/true);
    Exchange refused = post(refusing.port());
    ASSERT_TRUE(refused.answered()) << describe(refused);
    EXPECT_EQ(refused.response.status, 417);
    Exchange again = post(refusing.port());
    ASSERT_TRUE(again.answered()) << describe(again);
    EXPECT_EQ(refusing.connections, 2) << "a connection whose body was never sent is not pooled";
    for (const auto& request : refusing.requests) EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
}

// A provider that half-closes a kept-alive connection while a large request
// body is still going out to it, without reading that body, and answers the
// request properly on the next connection: an "Expect: 100-continue" request
// gets its go-ahead there, and a request on a fresh connection is answered
// and kept.
class HalfClosingPeer {
public:
    HalfClosingPeer() : acceptor_(loop::context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
    int connections = 0;
    int answeredBodies = 0;

private:
    struct Link {
        explicit Link(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::string in;
        bool first = false;
    };

    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            auto link = std::make_shared<Link>(std::move(socket));
            link->first = ++connections == 1;
            links_.push_back(link);
            serve(link);
            accept();
        });
    }

    void serve(std::shared_ptr<Link> link) {
        asio::async_read_until(link->socket, asio::dynamic_buffer(link->in), "\r\n\r\n",
                               [this, link](const asio::error_code& ec, std::size_t headEnd) {
                                   if (ec) return;
                                   std::string head = link->in.substr(0, headEnd);
                                   link->in.erase(0, headEnd);
                                   if (head.starts_with("PUT ") && link->first) return halfCloseOnceTheBodyComes(link);
                                   if (head.starts_with("PUT ")) return answerBody(link, head);
                                   reply(link, kEmptyAnswer);
                               });
    }

    // The body has begun to come: the client's write of it is still going
    // on, and this end never takes in the rest.
    void halfCloseOnceTheBodyComes(std::shared_ptr<Link> link) {
        auto buffer = std::make_shared<std::array<char, 1024>>();
        auto shut = [link] {
            asio::error_code ignored;
            link->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        };
        if (!link->in.empty()) return shut();
        link->socket.async_read_some(asio::buffer(*buffer), [buffer, shut](const asio::error_code&, std::size_t) { shut(); });
    }

    void answerBody(std::shared_ptr<Link> link, const std::string& head) {
        std::size_t at = head.find("\r\nContent-Length: ");
        std::size_t length = std::stoul(head.substr(at + 18));
        if (head.find("\r\nExpect: 100-continue") != std::string::npos) {
            asio::write(link->socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")));
        }
        std::size_t missing = link->in.size() < length ? length - link->in.size() : 0;
        asio::async_read(link->socket, asio::dynamic_buffer(link->in), asio::transfer_exactly(missing),
                         [this, link, length](const asio::error_code& ec, std::size_t) {
                             if (ec) return;
                             link->in.erase(0, length);
                             ++answeredBodies;
                             reply(link, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                         });
    }

    void reply(std::shared_ptr<Link> link, std::string bytes) {
        auto kept = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(link->socket, asio::buffer(*kept), [this, link, kept](const asio::error_code& ec, std::size_t) {
            if (!ec) serve(link);
        });
    }

    asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Link>> links_;  // half-closed ones stay open until the peer goes
};

// A request sent again on a fresh connection starts from nothing: what was
// still being written on the connection before, or its wait for a go-ahead,
// neither holds back its body nor keeps its connection out of the pool.
TEST(HttpEngine, ARequestSentAgainStartsAfresh) {
    for (bool expectContinue : {false, true}) {
        SCOPED_TRACE(expectContinue ? "with Expect: 100-continue" : "without");
        HalfClosingPeer peer;
        Client client(settingsWith({}));
        const std::string base = "http://127.0.0.1:" + peer.port();
        ASSERT_TRUE(sendAndAwait(client, getRequest(base + "/first")).answered());

        Request put;
        put.method = "PUT";
        put.target = mustParse(base + "/up");
        put.headers = {{"Idempotency-Key", "k1"}};  // may go again after its bytes went out
        if (expectContinue) put.headers.push_back({"Expect", "100-continue"});
        put.body = std::string(32 << 20, 'b');  // far beyond what the sockets hold
        put.answerLimit = std::chrono::seconds(10);
        Exchange e = sendAndAwait(client, std::move(put));
        ASSERT_TRUE(e.answered()) << describe(e);
        EXPECT_EQ(e.response.body, "ok");
        EXPECT_EQ(peer.answeredBodies, 1);
        EXPECT_EQ(peer.connections, 2);

        ASSERT_TRUE(sendAndAwait(client, getRequest(base + "/after")).answered());
        EXPECT_EQ(peer.connections, 2) << "the fresh connection went back to the pool";
    }
}

// Runs the loop for a while.
void pause(std::chrono::milliseconds duration) {
    bool over = false;
    asio::steady_timer timer(loop::context(), duration);
    timer.async_wait([&](const asio::error_code&) { over = true; });
    loop::runUntil([&] { return over; });
}

// A connection whose provider announced its idle limit is not offered again
// from a second before that limit on: a POST, which may not go again once
// sent, never meets the provider's close.
TEST(HttpEngine, HonoursTheAnnouncedIdleLimit) {
    // It keeps to its announcement the hard way: a request that arrives on a
    // connection idle for 2 s or more finds it closed, unanswered.
    RawPeer peer([](const std::string&) {
        return RawPeer::Reply{"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=2\r\nContent-Length: 2\r\n\r\nok"};
    });
    peer.closesWhenIdleFor = std::chrono::seconds(2);
    Client client(settingsWith({}));
    auto post = [&] {
        Request request;
        request.method = "POST";
        request.target = mustParse("http://127.0.0.1:" + peer.port() + "/v1/chat");
        request.body = "{}";
        return sendAndAwait(client, std::move(request));
    };
    ASSERT_TRUE(post().answered());
    for (int spacing : {1500, 1800, 2100, 2500}) {
        pause(std::chrono::milliseconds(spacing));
        Exchange e = post();
        EXPECT_TRUE(e.answered()) << spacing << " ms later: " << describe(e);
    }

    // Well within the limit, the connection open already serves them all.
    const int connections = peer.connections;
    for (int i = 0; i < 3; ++i) {
        pause(std::chrono::milliseconds(500));
        ASSERT_TRUE(post().answered());
    }
    EXPECT_EQ(peer.connections, connections);
}

TEST(HttpEngine, ReachesLocalhostOverEitherLoopback) {
    Client client(settingsWith({}));
    for (const char* address : {"127.0.0.1", "::1"}) {
        RawPeer peer([](const std::string&) { return RawPeer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}; }, false,
                     address);
        Exchange e = sendAndAwait(client, getRequest("http://localhost:" + peer.port() + "/"));
        ASSERT_TRUE(e.answered()) << address << ": " << describe(e);
        EXPECT_EQ(e.response.body, "ok");
    }
}

// A socket on a loopback address that takes no connection: bound only, it
// refuses them at once; listening with its accept queue full, it drops them
// without a word, as a dead address does.
class DeafSocket {
public:
    DeafSocket(const char* address, unsigned short port, bool drops) : acceptor_(loop::context()) {
        const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
        acceptor_.open(at.protocol());
        acceptor_.bind(at);
        if (!drops) return;
        acceptor_.listen(0);
        // Connections nobody accepts, until one stays unanswered: from then
        // on the kernel drops every new one.
        while (fillers_.size() < 8 && !full) {
            auto& filler = fillers_.emplace_back(loop::context());
            auto answered = std::make_shared<bool>(false);
            filler.async_connect(at, [answered](const asio::error_code& ec) { *answered = !ec; });
            pause(std::chrono::milliseconds(200));
            full = !*answered;
        }
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    bool full = false;  // new connections are dropped

private:
    asio::ip::tcp::acceptor acceptor_;
    std::deque<asio::ip::tcp::socket> fillers_;
};

// localhost is 127.0.0.1, then ::1: a first loopback that drops connections
// costs 300 ms, not the 30 s to connect, and one that refuses costs nothing.
TEST(HttpEngine, RacesPastALoopbackThatDropsOrRefuses) {
    const struct Case {
        const char* what;
        bool v4Drops;    // else it refuses
        bool v6Answers;  // else it refuses
    } cases[] = {
        {"127.0.0.1 drops", true, true},
        {"127.0.0.1 refuses", false, true},
        {"both refuse", false, false},
    };
    Client client(settingsWith({}));
    for (const auto& c : cases) {
        std::optional<RawPeer> v6Peer;
        std::optional<DeafSocket> v6Deaf;
        unsigned short port;
        if (c.v6Answers) {
            v6Peer.emplace([](const std::string&) { return RawPeer::Reply{kEmptyAnswer}; }, false, "::1");
            port = static_cast<unsigned short>(std::stoi(v6Peer->port()));
        } else {
            v6Deaf.emplace("::1", 0, false);
            port = v6Deaf->port();
        }
        DeafSocket v4("127.0.0.1", port, c.v4Drops);
        ASSERT_EQ(v4.full, c.v4Drops) << c.what << ": this system answers connections to a full accept queue";

        const std::string target = "http://localhost:" + std::to_string(port) + "/";
        const auto began = std::chrono::steady_clock::now();
        Exchange e = sendAndAwait(client, getRequest(target));
        // Only that it did not wait out the time to connect.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << c.what;
        const std::string outcome = c.v6Answers ? "answered 200"
                                                : "Get \"" + target + "\": dial tcp localhost:" + std::to_string(port) +
                                                      ": connect: connection refused";
        EXPECT_EQ(describe(e), outcome) << c.what;
        if (v6Peer) {
            EXPECT_EQ(v6Peer->connections, 1) << c.what;
        }
    }
}

}  // namespace
}  // namespace qv::http
