// The envelope's cost on a large answer: encodeMsg and decodeMsg of a response
// with a 1 MiB body, beside a plain copy of the same bytes in the same run.
// Every figure counts the body's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "internal/proto/msg.h"

namespace {

constexpr std::size_t kBodySize = std::size_t{1} << 20;

qv::proto::Msg bigResponse() {
    qv::proto::Msg m;
    m.Type = "response";
    m.ID = "42";
    m.Status = 200;
    m.Headers = {{"Content-Length", std::to_string(kBodySize)}, {"Content-Type", "application/octet-stream"}};
    m.Body.resize(kBodySize);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;  // xorshift: bytes without a pattern
    for (auto& b : m.Body) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<char>(x);
    }
    return m;
}

void Memcpy(benchmark::State& state) {
    const qv::proto::Msg m = bigResponse();
    std::string copy(kBodySize, '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), m.Body.data(), kBodySize);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

void EncodeMsg(benchmark::State& state) {
    const qv::proto::Msg m = bigResponse();
    for (auto _ : state) {
        std::string text = qv::proto::encodeMsg(m);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

// The text appended to a buffer that the caller keeps.
void EncodeMsgIntoBuffer(benchmark::State& state) {
    const qv::proto::Msg m = bigResponse();
    std::string buffer;
    for (auto _ : state) {
        buffer.clear();
        qv::proto::encodeMsg(m, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

void DecodeMsg(benchmark::State& state) {
    const std::string text = qv::proto::encodeMsg(bigResponse());
    for (auto _ : state) {
        auto msg = qv::proto::decodeMsg(std::string(text));
        if (!msg) state.SkipWithError(msg.error().text().c_str());
        benchmark::DoNotOptimize(msg->Body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(Memcpy);
BENCHMARK(EncodeMsg);
BENCHMARK(EncodeMsgIntoBuffer);
BENCHMARK(DecodeMsg);

}  // namespace
