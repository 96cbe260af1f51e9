// The one event loop of the process. Every network operation and every timer
// runs as a handler on it, on the thread that drives it (the main thread): the
// relay connection, each provider exchange, the reconnect wait.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <functional>
#include <utility>

namespace qv::loop {

// The loop's context, for sockets and timers.
asio::io_context& context();

// Runs handler on the loop after the handler running now has returned. Every
// completion of asynchronous work reaches its caller this way, also one known
// at once (a request refused before it was sent): a caller never hears of its
// work inside the call that started it, so one that starts more work from its
// handler never recurses.
template <class Handler>
void later(Handler&& handler) {
    asio::post(context(), std::forward<Handler>(handler));
}

// Runs handlers until done() holds (checked after each handler) or, when the
// loop has nothing left to do, returns at once.
void runUntil(const std::function<bool()>& done);

// Runs handlers for the given time, whatever they do meanwhile.
void runFor(std::chrono::steady_clock::duration duration);

}  // namespace qv::loop
