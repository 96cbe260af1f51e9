// The HTTP client's own cost per exchange: batches of GETs sent at once to a
// local node server, each answered with a small body, on kept-alive
// connections. Plain http to 127.0.0.1 without a proxy goes over the client's
// own engine, not curl. CPU time is the loop thread's, where the client runs;
// the server's CPU is not counted.
#include <benchmark/benchmark.h>

#include "internal/http/client.h"
#include "internal/loop/loop.h"
#include "tests/peers/net_peer.h"

namespace {

void ClientGet(benchmark::State& state) {
    static qv::testing::NetPeer provider({"http"});
    auto target = qv::url::parse("http://127.0.0.1:" + provider.port_text() + "/v1/models");
    static qv::http::Client client(qv::net::NetworkSettings{});
    const int concurrency = static_cast<int>(state.range(0));
    int failed = 0;
    for (auto _ : state) {
        int done = 0;
        for (int i = 0; i < concurrency; ++i) {
            qv::http::Request request;
            request.target = *target;
            client.send(std::move(request), [&](qv::http::Exchange e) {
                failed += e.answered() ? 0 : 1;
                ++done;
            });
        }
        qv::loop::runUntil([&] { return done == concurrency; });
    }
    if (failed) state.SkipWithError("an exchange failed");
    state.SetItemsProcessed(state.iterations() * concurrency);
}
// Past 100 at once, answers outnumber the idle connections the pool keeps.
BENCHMARK(ClientGet)->Arg(16)->Arg(100)->Arg(256);

}  // namespace
