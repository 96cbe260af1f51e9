// The relay dial against a real WebSocket server, directly and through real
// HTTP CONNECT and SOCKS5 proxies, over TCP and TLS. The tests speak a
// WebSocket handshake and one frame by hand over the dialled stream.
#include "internal/net/relay_dial.h"

#include "net_peers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qv::net {
namespace {

using testing::awaitResult;
using testing::mustParse;
using testing::settingsWith;
using testing::NetPeer;
using testing::TestCa;
using Dialled = Result<std::unique_ptr<loop::ByteStream>>;

Dialled dial(const std::string& relay, const NetworkSettings& settings) {
    auto outcome =
        awaitResult<Dialled>([&](auto done) { dialRelay(mustParse(relay), settings, [done](Dialled d) { done(std::move(d)); }); });
    if (!outcome) throw std::runtime_error("dial did not end in time");
    return std::move(*outcome);
}

Status writeAll(loop::ByteStream& stream, const std::string& bytes) {
    auto data = std::as_bytes(std::span(bytes));
    std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    auto written = awaitResult<Status>([&](auto done) { stream.writeAll(raw, done); });
    return written ? *written : Status(Error("write did not end in time"));
}

// Reads until the bytes read hold `count` bytes, or `until` when it is not empty.
Result<std::string> readUntil(loop::ByteStream& stream, std::size_t count, const std::string& until = "") {
    std::string got;
    std::uint8_t buffer[7];  // small, so that one answer takes several reads
    while (until.empty() ? got.size() < count : got.find(until) == std::string::npos) {
        auto read = awaitResult<Result<std::size_t>>([&](auto done) { stream.readSome(buffer, done); });
        if (!read) return Error("read did not end in time");
        if (!read->ok()) return read->error();
        got.append(reinterpret_cast<const char*>(buffer), **read);
    }
    return got;
}

// Opens a WebSocket on the stream, sends one masked text frame and returns
// the payload of the frame the echo server sends back.
std::string echoOverWebSocket(loop::ByteStream& stream, const std::string& host, const std::string& text) {
    std::string upgrade = "GET / HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_TRUE(writeAll(stream, upgrade).ok());
    auto head = readUntil(stream, 0, "\r\n\r\n");
    if (!head.ok()) return "handshake read failed: " + head.error().text();
    EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
    EXPECT_NE(head->find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << *head;

    const std::uint8_t mask[4] = {1, 2, 3, 4};
    std::string frame = {char(0x81), char(0x80 | text.size()), 1, 2, 3, 4};
    for (std::size_t i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
    EXPECT_TRUE(writeAll(stream, frame).ok());
    auto echoed = readUntil(stream, 2 + text.size());
    if (!echoed.ok()) return "frame read failed: " + echoed.error().text();
    EXPECT_EQ(std::uint8_t((*echoed)[0]), 0x81);
    return echoed->substr(2);
}

class RelayDialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const TestCa& ca = TestCa::get();
        ws_ = new NetPeer({"ws"});
        wss_ = new NetPeer({"wss", ca.certFile, ca.keyFile});
    }
    static void TearDownTestSuite() {
        delete ws_;
        delete wss_;
        ws_ = wss_ = nullptr;
    }
    static NetworkSettings trusting(std::map<std::string, std::string> env = {}) {
        env["SSL_CERT_FILE"] = TestCa::get().caFile;
        return settingsWith(env);
    }
    static NetPeer* ws_;
    static NetPeer* wss_;
};
NetPeer* RelayDialTest::ws_ = nullptr;
NetPeer* RelayDialTest::wss_ = nullptr;

TEST_F(RelayDialTest, WsGivesAWorkingByteStream) {
    std::string host = "127.0.0.1:" + ws_->port_text();
    Dialled stream = dial("ws://" + host + "/ws", settingsWith({}));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    EXPECT_EQ(echoOverWebSocket(**stream, host, "hello relay"), "hello relay");
}

TEST_F(RelayDialTest, WssVerifiesTheServerAgainstTheTrustStore) {
    std::string host = "localhost:" + wss_->port_text();
    Dialled stream = dial("wss://" + host + "/ws", trusting());
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    EXPECT_EQ(echoOverWebSocket(**stream, host, "over tls"), "over tls");

    Dialled untrusted = dial("wss://" + host + "/ws", settingsWith({}));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().text().find("certificate"), std::string::npos) << untrusted.error().text();
}

TEST_F(RelayDialTest, CloseEndsPendingReadsAndTheConnection) {
    Dialled stream = dial("ws://127.0.0.1:" + ws_->port_text() + "/", settingsWith({}));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    std::uint8_t buffer[16];
    std::optional<Result<std::size_t>> read;
    (*stream)->readSome(buffer, [&](Result<std::size_t> r) { read = std::move(r); });
    (*stream)->close();
    ASSERT_TRUE(testing::runUntilOrLimit([&] { return read.has_value(); }));
    ASSERT_FALSE(read->ok());
    EXPECT_EQ(read->error().text(), "use of closed network connection");
    EXPECT_EQ(read->error().kind(), Error::Kind::closed);
    auto written = writeAll(**stream, "late");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind(), Error::Kind::closed);
}

TEST_F(RelayDialTest, PeerDroppingTheConnectionEndsReadsWithEof) {
    for (NetPeer* peer : {ws_, wss_}) {
        bool tls = peer == wss_;
        SCOPED_TRACE(tls ? "wss" : "ws");
        std::string host = "localhost:" + peer->port_text();
        Dialled stream = dial((tls ? "wss://" : "ws://") + host + "/", trusting());
        ASSERT_TRUE(stream.ok()) << stream.error().text();
        ASSERT_EQ(echoOverWebSocket(**stream, host, "one"), "one");
        std::string drop = {char(0x81), char(0x84), 0, 0, 0, 0, 'd', 'r', 'o', 'p'};
        ASSERT_TRUE(writeAll(**stream, drop).ok());
        auto rest = readUntil(**stream, 1000);
        ASSERT_FALSE(rest.ok());
        EXPECT_EQ(rest.error().text(), "EOF");
        EXPECT_EQ(rest.error().kind(), Error::Kind::endOfStream);
    }
}

TEST_F(RelayDialTest, RefusedPortFails) {
    Dialled stream = dial("ws://127.0.0.1:1/", settingsWith({}));
    ASSERT_FALSE(stream.ok());
    // curl's words, with the milliseconds it took.
    EXPECT_THAT(stream.error().text(),
                ::testing::MatchesRegex("Failed to connect to 127\\.0\\.0\\.1 port 1 after [0-9]+ ms: Couldn't connect to server"));
    EXPECT_EQ(stream.error().kind(), Error::Kind::other);
}

TEST_F(RelayDialTest, CancelledDialNeverReports) {
    bool reported = false;
    DialHandle handle = dialRelay(mustParse("ws://127.0.0.1:" + ws_->port_text() + "/"), settingsWith({}),
                                  [&](Dialled) { reported = true; });
    handle.cancel();
    loop::runFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(reported);
    handle.cancel();  // harmless once over
}

TEST_F(RelayDialTest, ThroughAnHttpConnectProxyWithCredentials) {
    NetPeer proxy({"connect-proxy"});
    std::string proxyUrl = "http://u:p%3Aw@127.0.0.1:" + proxy.port_text();

    std::string wsHost = "relay.test:" + ws_->port_text();
    Dialled plain = dial("ws://" + wsHost + "/", settingsWith({{"HTTP_PROXY", proxyUrl}}));
    ASSERT_TRUE(plain.ok()) << plain.error().text();
    EXPECT_EQ(echoOverWebSocket(**plain, wsHost, "tunnelled"), "tunnelled");

    std::string wssHost = "relay.test:" + wss_->port_text();
    Dialled secure = dial("wss://" + wssHost + "/", trusting({{"HTTPS_PROXY", proxyUrl}}));
    ASSERT_TRUE(secure.ok()) << secure.error().text();
    EXPECT_EQ(echoOverWebSocket(**secure, wssHost, "tls in a tunnel"), "tls in a tunnel");
}

TEST_F(RelayDialTest, RefusedConnectFailsWithTheReasonPhrase) {
    NetPeer proxy({"connect-proxy"});
    Dialled stream = dial("ws://relay.test:" + ws_->port_text() + "/",
                          settingsWith({{"HTTP_PROXY", "http://u:wrong@127.0.0.1:" + proxy.port_text()}}));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().text(), "Proxy Authentication Required");
}

TEST_F(RelayDialTest, ThroughASocks5ProxyWithCredentials) {
    NetPeer proxy({"socks-proxy"});
    std::string host = "relay.test:" + ws_->port_text();
    Dialled stream =
        dial("ws://" + host + "/", settingsWith({{"HTTP_PROXY", "socks5://u:p%3Aw@127.0.0.1:" + proxy.port_text()}}));
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    EXPECT_EQ(echoOverWebSocket(**stream, host, "socks"), "socks");
}

TEST_F(RelayDialTest, UnknownProxySchemeFails) {
    Dialled stream = dial("wss://relay.test/", settingsWith({{"HTTPS_PROXY", "https://127.0.0.1:3128"}}));
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().text(), "proxy: unknown scheme: https");
}

}  // namespace
}  // namespace qv::net
