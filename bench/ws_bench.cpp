// Throughput of the relay link's WebSocket layer on large messages: framing
// and masking an outgoing text, writing one through a connection, and reading
// one back, each beside a plain memcpy of the same bytes. The connection runs
// over an in-memory stream, so the figures are the layer's own cost.
#include "internal/loop/loop.h"
#include "internal/ws/connection.h"
#include "tests/support/fake_stream.h"
#include "tests/support/ws_peer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kMessageSize = 16 * 1024 * 1024;

// Byte i is 'A' plus i mod 61, so values run from 65 to 125 and start over: byte 60 is '}', byte
// 61 is 'A' again. All are ASCII, which keeps the text valid UTF-8.
std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + i % 61);
    return s;
}

// Returns once the handshake is done: the peer answers the first write with an answer built from
// that request, and the loop runs here until the callback has set conn.
std::shared_ptr<qv::ws::Connection> openOver(const std::shared_ptr<qv::testing::FakePeer>& peer) {
    bool answered = false;
    peer->onWrite = [&](std::string_view request) {
        if (answered) return;
        answered = true;
        peer->send(qv::testing::upgradeAnswer(request));
    };
    std::shared_ptr<qv::ws::Connection> conn;
    qv::ws::Connection::open(std::make_unique<qv::testing::FakeStream>(peer), "relay.example", "/ws", "bench",
                             [&](qv::Result<std::shared_ptr<qv::ws::Connection>> r) { conn = *r; });
    qv::loop::runUntil([&] { return conn != nullptr; });
    // The handler refers to the local answered, so it must be gone before this function returns
    // and the connection writes again.
    peer->onWrite = nullptr;
    return conn;
}

void BM_Memcpy(benchmark::State& state) {
    std::string src = patterned(kMessageSize), dst(kMessageSize, '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts message bytes alone, without frame headers, as the other benchmarks here do, so the
    // rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_Memcpy);

void BM_FrameMessage(benchmark::State& state) {
    const qv::ws::OutgoingText message(patterned(kMessageSize));
    std::vector<std::uint8_t> out(16 * (qv::ws::kMaxDataFramePayload + 8));
    for (auto _ : state) {
        qv::ws::FramedBatch batch;
        do {
            // Each call goes on from the offset the last one returned and reuses out from its
            // start; a fresh batch per iteration begins the message again.
            batch = qv::ws::frameMessage(message, batch.nextOffset, out);
            benchmark::DoNotOptimize(out.data());
        } while (!batch.finished);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_FrameMessage);

void BM_WriteText(benchmark::State& state) {
    auto peer = std::make_shared<qv::testing::FakePeer>();
    auto conn = openOver(peer);
    std::string message = patterned(kMessageSize);
    // 16,777,216 bytes for the message and 65,536 more for framing, reserved up front so that
    // growing the buffer stays out of the timing.
    peer->written.reserve(kMessageSize + kMessageSize / 256);
    for (auto _ : state) {
        peer->written.clear();
        bool done = false;
        conn->writeText(message, [&](qv::Status) { done = true; });
        // The callback sets a local by reference, so the iteration may not end before it has run.
        qv::loop::runUntil([&] { return done; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_WriteText);

void BM_ReadMessage(benchmark::State& state) {
    auto peer = std::make_shared<qv::testing::FakePeer>();
    auto conn = openOver(peer);
    // As a server sends a large message: one frame, arriving in 64 KiB pieces.
    std::string frame = qv::testing::serverFrame(0x82, patterned(kMessageSize));
    for (auto _ : state) {
        // 256 full pieces, then a short one with the bytes the frame header adds. The copies
        // substr makes are part of the measured time.
        for (std::size_t at = 0; at < frame.size(); at += 64 * 1024) peer->send(frame.substr(at, 64 * 1024));
        std::optional<qv::Result<std::string>> got;
        conn->readMessage([&](qv::Result<std::string> r) { got.emplace(std::move(r)); });
        qv::loop::runUntil([&] { return got.has_value(); });
        // Checked left to right, so the size is read only from a result that arrived and
        // succeeded.
        if (!got || !got->ok() || (*got)->size() != kMessageSize) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_ReadMessage);

}  // namespace
