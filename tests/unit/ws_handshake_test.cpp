/*
 * Checks the client side of the WebSocket upgrade: the request text, the random key, the accept
 * value derived from it, and the reader that judges the server's answer. The reader is built with
 * the key that was sent and is fed bytes in pieces of whatever size; feed reports how many it
 * used, and accepted() tells when the head is complete and valid. Bytes after the head already
 * belong to the frame stream, so the tests watch the used count as closely as the verdict.
 */
#include "internal/ws/handshake.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::ws {
namespace {

// The key and accept value of the protocol's own example.
constexpr std::string_view key = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(Handshake, RequestHasExactlyItsSixFields) {
    // The whole text is compared, so field order, line ends and the closing empty line are fixed
    // too. A new field has to be added here as well.
    EXPECT_EQ(handshakeRequest("relay.example:8443", "/ws?a=b", "agent/1", key),
              "GET /ws?a=b HTTP/1.1\r\n"
              "Host: relay.example:8443\r\n"
              "User-Agent: agent/1\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Upgrade: websocket\r\n"
              "\r\n");
}

TEST(Handshake, KeysAreFreshBase64Of16Bytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string k = newHandshakeKey();
        // 16 bytes fill five groups of three and leave one byte over. Six groups of four
        // characters make 24, and the lone last byte gives the "==" ending.
        ASSERT_EQ(k.size(), 24u) << k;
        EXPECT_EQ(k.substr(22), "==") << k;
        EXPECT_EQ(k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos)
            << k;
        seen.insert(k);
    }
    // A repeated key would collapse in the set and lower the count.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Handshake, AcceptValueOfTheStandardExample) { EXPECT_EQ(acceptValue(key), accept); }

// Each line in fields must bring its own CRLF. The one added at the end then forms the empty line
// that closes the head.
std::string answerWith(std::string_view fields, std::string_view status = "HTTP/1.1 101 Switching Protocols") {
    return std::string(status) + "\r\n" + std::string(fields) + "\r\n";
}

// Ends with CRLF, so tests can put further field lines before or after it.
const std::string goodFields = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + std::string(accept) + "\r\n";

// Feeds a complete answer in one go. An unfinished head or a wrong used count gets its own error
// text, so Checks cannot mistake either for a proper refusal, whose text it compares.
Status judge(const std::string& answer) {
    HandshakeAnswer reader(key);
    Result<std::size_t> used = reader.feed(answer);
    if (!used) return used.error();
    if (!reader.accepted()) return Error("head not complete");
    if (*used != answer.size()) return Error("head size " + std::to_string(*used));
    return {};
}

TEST(HandshakeAnswer, Checks) {
    const std::string a(accept);
    struct Case { std::string name, answer; bool ok; };
    // Repeated Upgrade and Connection lines are combined as one list, but only the first
    // Sec-WebSocket-Accept counts. Field names and tokens ignore case, while the accept value must
    // match exactly. Status 1010 and "websocket2" would slip through a check that compared only
    // the beginning.
    const Case cases[] = {
        {"good", answerWith(goodFields), true},
        {"no reason phrase", answerWith(goodFields, "HTTP/1.1 101"), true},
        {"HTTP/1.0", answerWith(goodFields, "HTTP/1.0 101 Switching Protocols"), true},
        {"bare line feeds", "HTTP/1.1 101 Switching Protocols\nupgrade: websocket\nconnection: upgrade\n"
                            "sec-websocket-accept: " + a + "\n\n", true},
        {"names and tokens in any case", answerWith("UPGRADE: WebSocket\r\nconnection: UPGRADE\r\nSEC-WEBSOCKET-ACCEPT: " + a + "\r\n"), true},
        {"token lists", answerWith("Upgrade: h2c, websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), true},
        {"fields split over two lines", answerWith("Upgrade: h2c\r\nUpgrade: websocket\r\nConnection: close\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), true},
        {"blanks around values", answerWith("Upgrade:websocket  \r\nConnection: \tUpgrade\r\nSec-WebSocket-Accept:   " + a + " \r\n"), true},
        {"folded value", answerWith("Upgrade: h2c,\r\n websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), true},
        {"extra fields", answerWith("Server: x\r\n" + goodFields + "Sec-WebSocket-Protocol: chat\r\n"), true},
        {"status 200", answerWith(goodFields, "HTTP/1.1 200 OK"), false},
        {"status 1010", answerWith(goodFields, "HTTP/1.1 1010 x"), false},
        {"not HTTP", answerWith(goodFields, "HTTX/1.1 101 Switching Protocols"), false},
        {"no status line", "\r\n", false},
        {"missing Upgrade", answerWith("Connection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"wrong Upgrade", answerWith("Upgrade: websocket2\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"Upgrade not a token list", answerWith("Upgrade: websocket foo\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"missing Connection", answerWith("Upgrade: websocket\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"wrong Connection", answerWith("Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"missing Accept", answerWith("Upgrade: websocket\r\nConnection: Upgrade\r\n"), false},
        {"wrong Accept", answerWith("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x" + a + "\r\n"), false},
        {"Accept in another case", answerWith("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n"), false},
        {"first Accept counts", answerWith(goodFields + "Sec-WebSocket-Accept: x\r\n"), true},
        {"second Accept does not", answerWith("Sec-WebSocket-Accept: x\r\n" + goodFields), false},
        {"line without colon", answerWith("Garbage\r\n" + goodFields), false},
        {"blank before colon", answerWith("Upgrade : websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + a + "\r\n"), false},
        {"fold with nothing before", answerWith(" x\r\n" + goodFields), false},
    };
    for (const auto& c : cases) {
        Status got = judge(c.answer);
        EXPECT_EQ(got.ok(), c.ok) << c.name << (got.ok() ? "" : ": " + got.error().text());
        // The text matters only where a refusal was expected; an unexpected one was already
        // reported with its text above.
        if (!got.ok() && !c.ok) {
            EXPECT_EQ(got.error().text(), "websocket: bad handshake") << c.name;
        }
    }
}

TEST(HandshakeAnswer, ByteByByteAndWhatFollowsTheHeadIsKept) {
    const std::string head = answerWith(goodFields);
    const std::string frames = "\x81\x02hi";
    const std::string all = head + frames;
    // Every split point, including those inside the final CRLF CRLF: what the
    // head does not use is exactly the frames.
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        // A reader keeps what it has been fed, so each split point needs a new one.
        HandshakeAnswer reader(key);
        auto used = reader.feed(std::string_view(all).substr(0, cut));
        ASSERT_TRUE(used.ok()) << cut;
        std::string left;
        if (reader.accepted()) {
            // The head ended within the first piece. With a cut one byte past the head, used is
            // the head's size and not the cut, and the extra byte stays with the frames.
            left = all.substr(*used);
        } else {
            // While the head is incomplete the reader takes in everything it is given, so the
            // second call must start at the cut and not repeat earlier bytes. Its own count is
            // relative to that cut, hence cut + *rest below.
            ASSERT_EQ(*used, cut);
            auto rest = reader.feed(std::string_view(all).substr(cut));
            ASSERT_TRUE(rest.ok()) << cut;
            ASSERT_TRUE(reader.accepted()) << cut;
            left = all.substr(cut + *rest);
        }
        EXPECT_EQ(left, frames) << cut;
    }
    HandshakeAnswer one(key);
    for (char c : head) ASSERT_TRUE(one.feed(std::string_view(&c, 1)).ok());
    EXPECT_TRUE(one.accepted());
}

TEST(HandshakeAnswer, AHugeHeadIsRefused) {
    HandshakeAnswer reader(key);
    // The field line is left open and no line end follows, so the size limit has to work on an
    // unfinished line.
    auto first = reader.feed("HTTP/1.1 101 Switching Protocols\r\nX-Filler: ");
    ASSERT_TRUE(first.ok());
    // Starts as a success so that the loop condition lets the first chunk through.
    Result<std::size_t> got = std::size_t{0};
    std::string chunk(4096, 'a');
    // Stops at the first refusal. Otherwise it ends once the filler alone is larger than the
    // limit, so a reader that never refuses fails the next check instead of looping forever.
    for (std::size_t sent = 0; sent <= kMaxAnswerHeadSize && got.ok(); sent += chunk.size()) got = reader.feed(chunk);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "websocket: bad handshake");
    EXPECT_FALSE(reader.accepted());
}

}  // namespace
}  // namespace qv::ws
