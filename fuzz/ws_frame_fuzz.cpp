// Bytes from the relay server after a valid upgrade, arriving in pieces: the
// connection reads messages until the reading fails, never crashes, and all it
// writes back are whole, masked client control frames (pongs and closes).
// The first input byte chooses the piece size.
#include "internal/loop/loop.h"
#include "internal/ws/connection.h"
#include "tests/support/fake_stream.h"
#include "tests/support/ws_peer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] == 0 ? size : data[0];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    auto peer = std::make_shared<qv::testing::FakePeer>();
    std::size_t requestSize = 0;
    peer->onWrite = [&](std::string_view request) {
        if (requestSize) return;
        requestSize = request.size();
        peer->send(qv::testing::upgradeAnswer(request));
        for (std::size_t at = 0; at < input.size(); at += piece) peer->send(std::string(input.substr(at, piece)));
        peer->end();
    };

    std::shared_ptr<qv::ws::Connection> conn;
    bool openDone = false;
    qv::ws::Connection::open(std::make_unique<qv::testing::FakeStream>(peer), "relay.example", "/ws", "fuzz",
                             [&](qv::Result<std::shared_ptr<qv::ws::Connection>> opened) {
                                 openDone = true;
                                 if (!opened) std::abort();
                                 conn = *opened;
                             });
    qv::loop::runUntil([&] { return openDone; });
    if (!conn) std::abort();

    bool failed = false;
    std::function<void(qv::Result<std::string>)> onMessage = [&](qv::Result<std::string> got) {
        if (!got) {
            failed = true;
            return;
        }
        conn->readMessage(onMessage);
    };
    conn->readMessage(onMessage);
    qv::loop::runUntil([&] { return failed; });
    // The input ends with the end of the stream, so every read comes to an end.
    if (!failed) std::abort();
    conn->close();
    conn.reset();
    qv::loop::runUntil([] { return false; });

    auto frames = qv::testing::splitFrames(std::string_view(peer->written).substr(requestSize));
    if (!frames) std::abort();
    for (const auto& f : *frames) {
        const auto& h = f.header;
        if (!h.masked || !h.fin || h.rsv1 || h.rsv2 || h.rsv3 || f.payload.size() > qv::ws::kMaxControlPayload) std::abort();
        if (h.opcode != qv::ws::Opcode::pong && h.opcode != qv::ws::Opcode::close) std::abort();
        if (h.opcode == qv::ws::Opcode::close && f.payload.size() == 1) std::abort();
    }
    return 0;
}
