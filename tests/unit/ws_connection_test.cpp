/*
 * Drives a WebSocket client connection against a fake peer in memory and checks both what its
 * callbacks receive and the exact frames it writes. A test opens the connection through the
 * fixture, which answers the upgrade request, then scripts server frames, stream ends or held and
 * failing writes on the peer. Helpers turn the callback calls into plain return values by running
 * the event loop until the callback has fired. The bytes the client wrote are then cut back into
 * frames, skipping the upgrade request. The peer and the connection share one event loop, so a
 * test has to run it before looking for results.
 */
#include "internal/ws/connection.h"

#include "internal/loop/loop.h"
#include "tests/support/fake_stream.h"
#include "tests/support/ws_peer.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::ws {
namespace {

using qv::testing::FakePeer;
using qv::testing::FakeStream;
using qv::testing::serverFrame;
using qv::testing::upgradeAnswer;
using qv::testing::WireFrame;

// First bytes of frames: the high bit 0x80 is FIN and the low four bits are the opcode. A final
// text frame is thus 0x80 | 0x1 = 0x81, while a text frame that more fragments follow is plain
// 0x01.
constexpr std::uint8_t finText = 0x81, finBinary = 0x82, text = 0x01, continuation = 0x00, finContinuation = 0x80,
                       ping = 0x89, pong = 0x8a, closeFrame = 0x88;

// The payload of a close frame: the status code in two bytes, high byte first, then the reason.
// Code 1000 is 0x03e8 and gives the bytes 03 e8. A close frame without a code has an empty
// payload, which this cannot build.
std::string closeBody(int code, std::string_view reason) {
    std::string body{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    return body.append(reason);
}

// Repeats the 53 characters from 'A' to 'u'. As 53 does not divide 4096, neighbouring frames start
// at different letters (the second at 4096 % 53 = 15, 'P'), so swapped or repeated frames show up
// in a comparison.
std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 53);
    return s;
}

// Runs every handler that is ready, without waiting for timers.
void settle() {
    // A context that has run out of work stays stopped, and poll would then run nothing, hence the
    // restart before each pass. Passes go on until one finds no ready handler.
    auto& ctx = loop::context();
    do ctx.restart();
    while (ctx.poll() > 0);
}

// The fixture holds one peer and one connection at a time. A test that opens several connections
// must put in a new peer and clear answered before each open, or the upgrade request gets no
// answer.
class WsConnection : public ::testing::Test {
protected:
    // Opens a connection over the fake peer, which answers the upgrade request
    // with a valid upgrade followed at once by afterHead.
    void open(std::string afterHead = "") {
        // The hook sees later client frames too, so answered limits it to the upgrade request.
        // Head and afterHead go out in one send, so that the first frames can arrive together with
        // the upgrade answer.
        peer->onWrite = [this, afterHead](std::string_view request) {
            if (answered) return;
            answered = true;
            peer->send(upgradeAnswer(request) + afterHead);
        };
        // A fatal assertion needs a function that returns void, so open stores the connection in
        // conn instead of returning it.
        auto opened = openOver();
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        conn = *opened;
        // Until now the client has written just its upgrade request, so this length marks where
        // its frames begin.
        requestSize = peer->written.size();
    }

    // Opens a connection and waits for the outcome, failed or not. The result sits in an optional
    // because the callback fires later, from the loop; if the loop gives up first, an error of its
    // own tells that apart from a failure of the connection.
    Result<std::shared_ptr<Connection>> openOver() {
        std::optional<Result<std::shared_ptr<Connection>>> got;
        Connection::open(std::make_unique<FakeStream>(peer), "relay.example:8080", "/ws?x=1", "test-agent",
                         [&](Result<std::shared_ptr<Connection>> r) { got.emplace(std::move(r)); });
        loop::runUntil([&] { return got.has_value(); });
        if (!got) return Error("open never finished");
        return std::move(*got);
    }

    // Asks for one message and runs the loop until it or an error arrives. Pings and close frames
    // that come before the message are handled during this wait, so their replies can be checked
    // once it returns.
    Result<std::string> read() {
        std::optional<Result<std::string>> got;
        conn->readMessage([&](Result<std::string> r) { got.emplace(std::move(r)); });
        loop::runUntil([&] { return got.has_value(); });
        if (!got) return Error("read never finished");
        return std::move(*got);
    }

    // Waits for the write's callback, so with holdWrites set a test has to call writeText itself
    // and complete the write by hand.
    Status write(std::string message) {
        std::optional<Status> got;
        conn->writeText(std::move(message), [&](Status s) { got.emplace(std::move(s)); });
        loop::runUntil([&] { return got.has_value(); });
        if (!got) return Error("write never finished");
        return std::move(*got);
    }

    // The frames the client wrote after its upgrade request.
    std::vector<WireFrame> clientFrames() const {
        // A trailing partial frame makes the split fail. That is recorded as a test failure, and
        // the empty list lets the caller's own checks run on.
        auto frames = qv::testing::splitFrames(std::string_view(peer->written).substr(requestSize));
        EXPECT_TRUE(frames.has_value()) << "cut frame";
        return frames.value_or(std::vector<WireFrame>{});
    }

    // Checks the masked bit as well, since the protocol requires a client to mask what it sends.
    static void expectClose(const WireFrame& f, const std::string& body) {
        EXPECT_EQ(f.header.opcode, Opcode::close);
        EXPECT_TRUE(f.header.fin);
        EXPECT_TRUE(f.header.masked);
        EXPECT_EQ(f.payload, body);
    }

    // Shared with the FakeStream that the connection owns, so the test can still script and
    // inspect the peer after handing the stream over.
    std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
    std::shared_ptr<Connection> conn;
    bool answered = false;
    std::size_t requestSize = 0;
};

TEST_F(WsConnection, OpensWithTheUpgradeRequestAndKeepsBytesAfterTheAnswer) {
    // The second payload holds a zero byte and a byte that is not valid UTF-8. The explicit length
    // keeps the zero from ending the string, and the check below shows that binary data comes
    // through unchanged.
    open(serverFrame(finText, "first") + serverFrame(finBinary, std::string("\0\xff", 2)));
    std::string_view request(peer->written);
    EXPECT_TRUE(request.starts_with("GET /ws?x=1 HTTP/1.1\r\nHost: relay.example:8080\r\nUser-Agent: test-agent\r\n"))
        << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n"));
    auto first = read();
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, "first");
    auto second = read();
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(*second, std::string("\0\xff", 2));
}

// A message already buffered when readMessage is called arrives after that
// call has returned, and so does one that a later read completes; the reader
// may ask for the next message from its callback.
TEST_F(WsConnection, HandsOverMessagesNeverInsideTheCallThatAsked) {
    open(serverFrame(finText, "first") + serverFrame(finText, "second"));
    std::vector<std::string> got;
    // True just while a readMessage call is on the stack, so a callback run from inside that call
    // would see it set.
    bool asking = false;
    std::function<void(Result<std::string>)> onMessage = [&](Result<std::string> r) {
        EXPECT_FALSE(asking) << "handed over inside readMessage";
        got.push_back(r ? *r : r.error().text());
        // Stops asking after the third message, so no read is left pending when the local
        // variables go away.
        if (got.size() == 3) return;
        asking = true;
        conn->readMessage(onMessage);
        asking = false;
    };
    asking = true;
    conn->readMessage(onMessage);
    asking = false;
    // The callback for "second" has already asked again before this wait ends, so "third"
    // completes a read that was waiting, while the first two were buffered beforehand.
    loop::runUntil([&] { return got.size() == 2; });
    peer->send(serverFrame(finText, "third"));
    loop::runUntil([&] { return got.size() == 3; });
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(WsConnection, OpenFailures) {
    // Refused upgrade: the stream is closed.
    peer->send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The answer was queued before the request was written, so no write hook is needed here.
    auto refused = openOver();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "websocket: bad handshake");
    EXPECT_EQ(refused.error().kind(), Error::Kind::protocol);
    EXPECT_TRUE(peer->closed);

    // The stream ends inside the answer.
    peer = std::make_shared<FakePeer>();
    peer->send("HTTP/1.1 101 Switching");
    peer->end();
    auto cut = openOver();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text(), "unexpected EOF");
    EXPECT_EQ(cut.error().kind(), Error::Kind::endOfStream);

    // Cancelled by closing while the answer is awaited.
    peer = std::make_shared<FakePeer>();
    std::optional<Result<std::shared_ptr<Connection>>> got;
    // Opening returns a handle at once, and closing it cancels the attempt. The callback must
    // still fire, with an error of kind closed.
    auto pending = Connection::open(std::make_unique<FakeStream>(peer), "h", "/", "ua",
                                    [&](Result<std::shared_ptr<Connection>> r) { got.emplace(std::move(r)); });
    // Lets the request go out and the wait for the answer begin, so that the close below
    // interrupts a pending read.
    settle();
    EXPECT_FALSE(got.has_value());
    pending->close();
    loop::runUntil([&] { return got.has_value(); });
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().kind(), Error::Kind::closed);
}

TEST_F(WsConnection, AnswersPingsIgnoresPongs) {
    open();
    // Two pings and one pong come before the message. The read answers the pings on its way to
    // "m", so exactly two frames are expected, and the pong "q" gets none.
    peer->send(serverFrame(ping, "p") + serverFrame(pong, "q") + serverFrame(ping, "") + serverFrame(finText, "m"));
    auto got = read();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, "m");
    auto frames = clientFrames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.header.opcode, Opcode::pong);
        EXPECT_TRUE(f.header.fin);
        EXPECT_TRUE(f.header.masked);
    }
    EXPECT_EQ(frames[0].payload, "p");
    EXPECT_EQ(frames[1].payload, "");
}

TEST_F(WsConnection, CloseFramesAreAnsweredAndEndTheReading) {
    struct Case { std::string body; std::string reply; std::string error; Error::Kind kind; };
    // A valid code is echoed without its reason, so 1000 "bye" is answered with the two code bytes
    // alone. An empty body gets an empty reply and is reported as 1005, a code that may not be
    // sent. The reserved code 1004 and the byte 0xff, which cannot occur in UTF-8, are violations
    // and are answered with 1002 and the finding.
    const Case cases[] = {
        {closeBody(1000, "bye"), closeBody(1000, ""), "websocket: close 1000 (normal): bye", Error::Kind::endOfStream},
        {closeBody(4001, ""), closeBody(4001, ""), "websocket: close 4001", Error::Kind::endOfStream},
        {"", "", "websocket: close 1005 (no status)", Error::Kind::endOfStream},
        {closeBody(1004, ""), closeBody(1002, "bad close code 1004"), "websocket: bad close code 1004",
         Error::Kind::protocol},
        {closeBody(1000, "\xff"), closeBody(1002, "invalid utf8 payload in close frame"),
         "websocket: invalid utf8 payload in close frame", Error::Kind::protocol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        peer = std::make_shared<FakePeer>();
        answered = false;
        open();
        peer->send(serverFrame(closeFrame, c.body));
        auto got = read();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), c.error);
        EXPECT_EQ(got.error().kind(), c.kind);
        auto frames = clientFrames();
        ASSERT_EQ(frames.size(), 1u);
        expectClose(frames[0], c.reply);

        // Both directions stay failed.
        auto again = read();
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().text(), c.error);
        // Reading repeats the peer's close, but writing reports that our own close went out, since
        // no data may follow a close frame.
        Status after = write("late");
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.error().text(), "websocket: close sent");
        EXPECT_EQ(after.error().kind(), Error::Kind::closed);
        // Also once the attempt has closed the connection: the first failure stays.
        conn->close();
        after = write("later");
        ASSERT_FALSE(after.ok());
        EXPECT_EQ(after.error().text(), "websocket: close sent");
        // Still the one reply: neither the refused writes nor close() added a frame.
        EXPECT_EQ(clientFrames().size(), 1u);
    }
}

TEST_F(WsConnection, ProtocolViolationsSendA1002Close) {
    struct Case { std::string frames; std::string findings; };
    // The flag true masks the server's frame, which servers must not do. 0xc1 is 0x81 with the
    // reserved bit 0x40 set. A new text frame inside an open fragmented message and a continuation
    // with none open break the fragment order. 0x09 is a ping without FIN; masked as well, it
    // yields both findings, joined in a fixed order.
    const Case cases[] = {
        {serverFrame(finText, "x", true), "bad MASK"},
        {serverFrame(0xc1, "x"), "RSV1 set"},
        {serverFrame(text, "a") + serverFrame(finText, "b"), "data before FIN"},
        {serverFrame(finContinuation, "b"), "continuation after FIN"},
        {serverFrame(0x09, "p", true), "FIN not set on control, bad MASK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.findings);
        peer = std::make_shared<FakePeer>();
        answered = false;
        open();
        peer->send(c.frames);
        auto got = read();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), "websocket: " + c.findings);
        EXPECT_EQ(got.error().kind(), Error::Kind::protocol);
        auto frames = clientFrames();
        ASSERT_EQ(frames.size(), 1u);
        // The close carries the bare findings as its reason; the "websocket: " prefix is for the
        // local error text.
        expectClose(frames[0], closeBody(1002, c.findings));
    }
}

TEST_F(WsConnection, ReadsAFragmentedHugeMessageWithPingsBetweenFragments) {
    open();
    // 3145735 bytes in fragments of 300000 make ten full fragments and a last one of 145735, so
    // ten pings fall between the eleven.
    const std::string message = patterned(3 * 1024 * 1024 + 7);
    const std::size_t fragment = 300000;
    std::string script;
    std::vector<std::string> pings;
    for (std::size_t at = 0; at < message.size(); at += fragment) {
        bool first = at == 0, last = at + fragment >= message.size();
        // The opcode goes on the first fragment and FIN on the last: 0x01, then 0x00 for the
        // middle ones, and 0x80 at the end.
        std::uint8_t head = (first ? text : continuation) | (last ? 0x80 : 0);
        script += serverFrame(head, std::string_view(message).substr(at, fragment));
        if (!last) {
            pings.push_back("ping " + std::to_string(at));
            script += serverFrame(ping, pings.back());
        }
    }
    script += serverFrame(finText, "next");
    // Arrives in pieces that cut headers and payloads anywhere.
    for (std::size_t at = 0; at < script.size(); at += 1000) peer->send(script.substr(at, 1000));

    auto got = read();
    ASSERT_TRUE(got.ok()) << got.error().text();
    // Compared as a bool so that a failure does not print megabytes of text.
    EXPECT_TRUE(*got == message) << "message differs";
    auto next = read();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, "next");

    auto frames = clientFrames();
    // One pong for each ping, in the order they came, though they arrived in the middle of a
    // message.
    ASSERT_EQ(frames.size(), pings.size());
    for (std::size_t i = 0; i < pings.size(); ++i) {
        EXPECT_EQ(frames[i].header.opcode, Opcode::pong);
        EXPECT_EQ(frames[i].payload, pings[i]);
    }
}

TEST_F(WsConnection, WritesATextMessageInFramesOf4096) {
    open();
    // 10000 = 4096 + 4096 + 1808, so two full frames and a shorter one that carries FIN.
    const std::string message = patterned(10000);
    ASSERT_TRUE(write(message).ok());
    auto frames = clientFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.opcode, Opcode::text);
    EXPECT_EQ(frames[1].header.opcode, Opcode::continuation);
    EXPECT_EQ(frames[2].header.opcode, Opcode::continuation);
    EXPECT_EQ(frames[0].payload.size(), 4096u);
    EXPECT_EQ(frames[1].payload.size(), 4096u);
    EXPECT_EQ(frames[2].payload.size(), 1808u);
    EXPECT_FALSE(frames[0].header.fin || frames[1].header.fin);
    EXPECT_TRUE(frames[2].header.fin);
    EXPECT_EQ(frames[0].payload + frames[1].payload + frames[2].payload, message);
}

TEST_F(WsConnection, MessagesGivenTogetherLeaveWholeInOrder) {
    open();
    const std::string a = patterned(300000), b = "second";
    std::vector<Status> results;
    conn->writeText(a, [&](Status s) { results.push_back(s); });
    // Given while the first message is still being written. Its frames must wait, because data
    // frames of two messages may not be mixed.
    conn->writeText(b, [&](Status s) { results.push_back(s); });
    loop::runUntil([&] { return results.size() == 2; });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok() && results[1].ok());
    // Each FIN closes the current string and opens a new one, so after the last message an empty
    // string is left over, which is popped before the comparison.
    std::vector<std::string> messages(1);
    for (const auto& f : clientFrames()) {
        messages.back() += f.payload;
        if (f.header.fin) messages.emplace_back();
    }
    messages.pop_back();
    EXPECT_EQ(messages, (std::vector<std::string>{a, b}));
}

TEST_F(WsConnection, APongFallsBetweenTheFramesOfALongMessage) {
    open();
    // Set after open, or the upgrade request would be held as well. A held write's bytes are
    // already recorded as written; just its completion is kept back.
    peer->holdWrites = true;
    const std::string message = patterned(200000);
    std::optional<Status> written;
    conn->writeText(message, [&](Status s) { written.emplace(s); });
    settle();
    ASSERT_EQ(peer->heldWriteCount(), 1u);
    std::size_t firstBatch = clientFrames().size();
    // 200000 bytes need 49 frames. Had the first write taken them all, there would be no gap left
    // in which a pong could fall.
    ASSERT_LT(firstBatch * 4096, message.size()) << "the message must take several writes";

    std::optional<Result<std::string>> got;
    conn->readMessage([&](Result<std::string> r) { got.emplace(std::move(r)); });
    peer->send(serverFrame(ping, "between") + serverFrame(finText, "after"));
    settle();
    EXPECT_FALSE(got.has_value()) << "the read waits for its pong";
    // Completing a write lets the connection start its next one, which is held in turn, so this
    // steps through the message until its callback fires.
    while (!written) {
        peer->completeWrite();
        settle();
    }
    EXPECT_TRUE(written->ok());
    loop::runUntil([&] { return got.has_value(); });
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(**got, "after");

    auto frames = clientFrames();
    // More than one frame after the first batch means that data follows the pong, so it really
    // fell inside the message.
    ASSERT_GT(frames.size(), firstBatch + 1);
    EXPECT_EQ(frames[firstBatch].header.opcode, Opcode::pong);
    EXPECT_EQ(frames[firstBatch].payload, "between");
    std::string data;
    // With the pong left out, the remaining payloads must join to the unbroken message.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (i != firstBatch) data += frames[i].payload;
    EXPECT_EQ(data, message);
}

TEST_F(WsConnection, AReplyThatCannotBeWrittenInTimeIsDropped) {
    open();
    peer->holdWrites = true;
    std::optional<Status> written;
    // This held write occupies the stream, so the reply to the close below cannot go out.
    conn->writeText("stuck", [&](Status s) { written.emplace(s); });
    peer->send(serverFrame(closeFrame, closeBody(1000, "bye")));
    auto got = read();  // returns once the reply's second has passed
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "websocket: close 1000 (normal): bye");
    // Once the stream is free again the late reply must not follow: the frames checked below hold
    // "stuck" alone.
    peer->completeWrite();
    loop::runUntil([&] { return written.has_value(); });
    auto frames = clientFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "stuck");
    // The close was never sent, so writing goes on.
    peer->holdWrites = false;
    EXPECT_TRUE(write("later").ok());
}

TEST_F(WsConnection, WriteFailuresStick) {
    open();
    peer->failWrites = Error("broken pipe");
    Status first = write("a");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().text(), "broken pipe");
    // The stream would accept writes again from here, so the second "broken pipe" can only come
    // from the error the connection kept.
    peer->failWrites.reset();
    std::size_t calls = peer->writeCalls;
    Status second = write("b");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "broken pipe");
    EXPECT_EQ(peer->writeCalls, calls) << "a failed connection is not written to again";

    // A ping cannot be answered any more: the read fails with the same error.
    peer->send(serverFrame(ping, "p"));
    auto got = read();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "broken pipe");

    // Closing does not replace the stored failure with "connection closed".
    conn->close();
    Status third = write("c");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().text(), "broken pipe");
}

TEST_F(WsConnection, StreamEndsAndErrors) {
    struct Case { std::string before; Error ending; std::string want; Error::Kind kind; };
    // An end of stream without a close frame is reported as 1006, both between frames and inside
    // one: the five bytes are a two-byte header and "cut". Other errors pass through with their
    // text and kind unchanged.
    const Case cases[] = {
        {"", endOfStream(), "websocket: close 1006 (abnormal closure): unexpected EOF",
         Error::Kind::endOfStream},
        {serverFrame(finText, "cut short").substr(0, 5), endOfStream(),
         "websocket: close 1006 (abnormal closure): unexpected EOF", Error::Kind::endOfStream},
        {"", Error("connection reset by peer"), "connection reset by peer", Error::Kind::other},
        // The stream's end is told by its kind: a mere text "EOF" is some other failure.
        {"", Error("EOF"), "EOF", Error::Kind::other},
        {"", Error("i/o timeout", Error::Kind::timeout), "i/o timeout", Error::Kind::timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        peer = std::make_shared<FakePeer>();
        answered = false;
        open();
        if (!c.before.empty()) peer->send(c.before);
        peer->end(c.ending);
        auto got = read();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), c.want);
        EXPECT_EQ(got.error().kind(), c.kind);
        EXPECT_TRUE(clientFrames().empty());
    }
}

TEST_F(WsConnection, TopBitOfALengthExceedsTheReadLimit) {
    open();
    // 0x7f announces a length in the next eight bytes, here 2^63, which would be negative as a
    // signed 64-bit number. No payload follows, so the length alone must cause the refusal. The
    // explicit size keeps the zero bytes.
    peer->send(std::string("\x82\x7f\x80\0\0\0\0\0\0\0", 10));
    auto got = read();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "websocket: read limit exceeded");
    EXPECT_TRUE(clientFrames().empty());
}

TEST_F(WsConnection, AfterCloseNothingIsWritten) {
    open();
    std::optional<Result<std::string>> pendingRead;
    conn->readMessage([&](Result<std::string> r) { pendingRead.emplace(std::move(r)); });
    // Gets the read waiting on the stream, so that close() has a pending read to end.
    settle();
    conn->close();
    loop::runUntil([&] { return pendingRead.has_value(); });
    ASSERT_TRUE(pendingRead.has_value());
    ASSERT_FALSE(pendingRead->ok());
    EXPECT_EQ(pendingRead->error().kind(), Error::Kind::closed);
    EXPECT_TRUE(peer->closed);

    // A worker still holding the connection: its write fails and reaches nobody.
    std::size_t calls = peer->writeCalls;
    Status late = write("late answer");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "websocket: connection closed");
    EXPECT_EQ(late.error().kind(), Error::Kind::closed);
    // The write's callback reported the failure without the stream being touched.
    EXPECT_EQ(peer->writeCalls, calls);
    EXPECT_FALSE(read().ok());
}

TEST_F(WsConnection, OutlivesItsLastReferenceWhileAWriteIsPending) {
    open();
    peer->holdWrites = true;
    std::optional<Status> written;
    conn->writeText("in flight", [&](Status s) { written.emplace(s); });
    settle();
    std::weak_ptr<Connection> weak = conn;
    // Drops the fixture's reference; what keeps the connection alive now is the unfinished write.
    conn.reset();
    EXPECT_FALSE(weak.expired()) << "the pending write keeps it";
    peer->completeWrite();
    loop::runUntil([&] { return written.has_value(); });
    ASSERT_TRUE(written && written->ok());
    // Runs the handlers still queued, so that references they may hold are gone before the check.
    settle();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace qv::ws
