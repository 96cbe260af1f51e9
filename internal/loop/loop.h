// The one event loop of the process. Every network operation and every timer
// runs as a handler on it, on the thread that drives it (the main thread): the
// relay connection, each provider exchange, the reconnect wait.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace qv::loop {

// The loop's context, for sockets and timers.
asio::io_context& context();

// Runs handlers until done() holds (checked after each handler) or, when the
// loop has nothing left to do, returns at once.
void runUntil(const std::function<bool()>& done);

// Runs handlers for the given time, whatever they do meanwhile.
void runFor(std::chrono::steady_clock::duration duration);

}  // namespace qv::loop
