#include "internal/loop/loop.h"

#include <asio/steady_timer.hpp>

namespace qv::loop {

asio::io_context& context() {
    // One thread runs the loop, so asio needs no locking of its own.
    static asio::io_context ctx(1);
    return ctx;
}

void runUntil(const std::function<bool()>& done) {
    auto& ctx = context();
    while (!done()) {
        if (ctx.stopped()) ctx.restart();
        if (ctx.run_one() == 0) return;
    }
}

void runFor(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(context(), duration);
    bool expired = false;
    timer.async_wait([&](const asio::error_code&) { expired = true; });
    runUntil([&] { return expired; });
}

}  // namespace qv::loop
