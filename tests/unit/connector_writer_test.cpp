// The writer's frames: a response produced frame by frame as the socket drains
// must put on the wire exactly what framing its whole text would.
#include "internal/connector/writer.h"

#include "internal/loop/loop.h"
#include "tests/support/fake_stream.h"
#include "tests/support/ws_peer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::connector {
namespace {

using qv::testing::FakePeer;
using qv::testing::FakeStream;
using qv::testing::WireFrame;

std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

proto::Msg answer(std::size_t bodySize) {
    proto::Msg m;
    m.Type = "response";
    m.ID = "req-1";
    m.Status = 200;
    m.Headers = {{"Content-Type", "application/octet-stream"}, {"X-Odd", "a<b>&\"c\"\t\x01\xff\xe2\x80\xa8"}};
    m.Body = patterned(bodySize);
    return m;
}

class ConnectorWriter : public ::testing::Test {
protected:
    void SetUp() override {
        peer->onWrite = [this](std::string_view request) {
            if (answered) return;
            answered = true;
            peer->send(qv::testing::upgradeAnswer(request));
        };
        std::optional<Result<std::shared_ptr<ws::Connection>>> got;
        ws::Connection::open(std::make_unique<FakeStream>(peer), "relay.example", "/ws", "test-agent",
                             [&](Result<std::shared_ptr<ws::Connection>> r) { got.emplace(std::move(r)); });
        loop::runUntil([&] { return got.has_value(); });
        ASSERT_TRUE(got && got->ok());
        conn = **got;
        peer->written.clear();
    }

    // The frames of the messages that writing took, from the peer's side.
    std::vector<WireFrame> framesOf(auto&& write, std::size_t messages = 1) {
        peer->written.clear();
        write();
        loop::runUntil([&] { return finished() == messages; });
        auto frames = qv::testing::splitFrames(peer->written);
        EXPECT_TRUE(frames.has_value()) << "cut frame";
        return frames.value_or(std::vector<WireFrame>{});
    }

    // Messages whose last frame has been written.
    std::size_t finished() {
        auto frames = qv::testing::splitFrames(peer->written);
        if (!frames) return 0;
        std::size_t n = 0;
        for (const auto& f : *frames) n += f.header.fin;
        return n;
    }

    std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
    std::shared_ptr<ws::Connection> conn;
    bool answered = false;
};

// No body; bodies whose text ends just before, on and after frame and base64
// boundaries (3072 bytes are one frame of base64); a long body cut across many
// batches; headers that need escaping; an error response.
TEST_F(ConnectorWriter, PutsOnTheWireWhatTheWholeTextWould) {
    std::vector<proto::Msg> messages;
    for (const std::size_t size : {0u, 1u, 2u, 3u, 100u, 3000u, 3004u, 3005u, 3006u, 3007u, 3071u, 3072u, 3073u,
                                   6143u, 6144u, 6145u, 1u << 20}) {
        messages.push_back(answer(size));
    }
    proto::Msg failed;
    failed.Type = "response";
    failed.ID = "req-2";
    failed.Error = "upstream: dial tcp: connection refused";
    messages.push_back(failed);

    for (const proto::Msg& msg : messages) {
        const std::string text = proto::encodeMsg(msg);
        const auto streamed = framesOf([&] { writeMsg(conn, msg); });
        const auto whole = framesOf([&] { conn->writeText(text, [](Status) {}); });
        ASSERT_EQ(streamed.size(), (text.size() + 4095) / 4096) << msg.Body.size();
        ASSERT_EQ(streamed.size(), whole.size()) << msg.Body.size();
        std::string joined;
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            const auto& s = streamed[i].header;
            const auto& w = whole[i].header;
            ASSERT_EQ(s.opcode, w.opcode) << i;
            ASSERT_EQ(s.fin, w.fin) << i;
            ASSERT_TRUE(s.masked) << i;
            ASSERT_EQ(s.payloadLength, i + 1 < streamed.size() ? 4096u : text.size() - 4096 * i) << i;
            ASSERT_EQ(streamed[i].payload, whole[i].payload) << msg.Body.size() << " frame " << i;
            joined += streamed[i].payload;
        }
        EXPECT_EQ(joined, text) << msg.Body.size();
    }
}

// Messages handed over back to back leave whole and in order, however the
// stream cuts its writes.
TEST_F(ConnectorWriter, KeepsMessagesWholeAndInOrder) {
    const proto::Msg first = answer(70000), second = answer(10);
    const auto frames = framesOf([&] {
        writeMsg(conn, first);
        writeMsg(conn, second);
    }, 2);
    std::string text;
    for (const auto& f : frames) text += f.payload;
    EXPECT_EQ(text, proto::encodeMsg(first) + proto::encodeMsg(second));
}

}  // namespace
}  // namespace qv::connector
