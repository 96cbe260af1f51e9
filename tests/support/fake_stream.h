// An in-memory byte stream for tests of what runs over the relay socket: the
// test scripts what the peer sends and inspects what was written. Completions
// are posted to the event loop like those of a real stream, and a read with
// nothing scripted stays pending (the loop then runs out of work).
#pragma once

#include "internal/loop/byte_stream.h"
#include "internal/loop/loop.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace qv::testing {

// The peer's side, shared between the test and the stream the code under test owns.
struct FakePeer {
    // What arrives, in order: bytes, or an error that ends the reading (endOfStream() for the orderly end).
    std::deque<std::variant<std::string, Error>> incoming;
    std::string written;
    std::size_t writeCalls = 0;
    bool closed = false;
    // Writes fail with this error from now on.
    std::optional<Error> failWrites;
    // Writes are left pending until completeWrite() is called.
    bool holdWrites = false;
    // Called with each write's bytes as it is accepted, before it completes.
    std::function<void(std::string_view)> onWrite;

    // Scripts more arrivals and serves a read that is waiting for them.
    void send(std::string bytes) {
        incoming.emplace_back(std::move(bytes));
        serveRead();
    }
    void end(Error error = endOfStream()) {
        incoming.emplace_back(std::move(error));
        serveRead();
    }

    // Completes the oldest held write.
    void completeWrite() {
        if (heldWrites.empty()) return;
        auto done = std::move(heldWrites.front());
        heldWrites.pop_front();
        asio::post(loop::context(), [done = std::move(done)] { done({}); });
    }
    std::size_t heldWriteCount() const { return heldWrites.size(); }

    // Internals of the stream below.
    std::span<std::uint8_t> readInto;
    std::function<void(Result<std::size_t>)> pendingRead;
    std::deque<std::function<void(Status)>> heldWrites;

    void serveRead() {
        if (!pendingRead || incoming.empty()) return;
        auto done = std::move(pendingRead);
        pendingRead = nullptr;
        auto& next = incoming.front();
        if (auto* error = std::get_if<Error>(&next)) {
            // An ending stays: every later read sees it too.
            asio::post(loop::context(), [done = std::move(done), error = *error] { done(error); });
            return;
        }
        auto& bytes = std::get<std::string>(next);
        std::size_t n = std::min(bytes.size(), readInto.size());
        std::memcpy(readInto.data(), bytes.data(), n);
        bytes.erase(0, n);
        if (bytes.empty()) incoming.pop_front();
        asio::post(loop::context(), [done = std::move(done), n] { done(n); });
    }
};

class FakeStream : public loop::ByteStream {
public:
    explicit FakeStream(std::shared_ptr<FakePeer> peer) : peer_(std::move(peer)) {}

    void readSome(std::span<std::uint8_t> into, std::function<void(Result<std::size_t>)> done) override {
        if (peer_->closed) return fail(std::move(done));
        peer_->readInto = into;
        peer_->pendingRead = std::move(done);
        peer_->serveRead();
    }

    void writeAll(std::span<const std::uint8_t> data, std::function<void(Status)> done) override {
        if (peer_->closed) return fail(std::move(done));
        ++peer_->writeCalls;
        if (peer_->failWrites) {
            asio::post(loop::context(), [done = std::move(done), error = *peer_->failWrites] { done(error); });
            return;
        }
        std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
        peer_->written.append(bytes);
        if (peer_->onWrite) peer_->onWrite(bytes);
        if (peer_->holdWrites) {
            peer_->heldWrites.push_back(std::move(done));
            return;
        }
        asio::post(loop::context(), [done = std::move(done)] { done({}); });
    }

    void close() override {
        if (peer_->closed) return;
        peer_->closed = true;
        if (peer_->pendingRead) fail(std::exchange(peer_->pendingRead, nullptr));
        while (!peer_->heldWrites.empty()) {
            fail(std::move(peer_->heldWrites.front()));
            peer_->heldWrites.pop_front();
        }
    }

private:
    template <class Done>
    static void fail(Done done) {
        asio::post(loop::context(), [done = std::move(done)] { done(loop::closedStreamError()); });
    }

    std::shared_ptr<FakePeer> peer_;
};

}  // namespace qv::testing
