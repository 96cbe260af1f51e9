// curl's easy handles: the pool that keeps them from one transfer for the
// next, and the owner of one handle. A new handle costs curl's setup of it
// and, with the c-ares resolver, a resolver channel of its own that reads
// /etc/resolv.conf, /etc/nsswitch.conf and the random source (13 system
// calls); a handle that is reset keeps its channel and its buffers.
#pragma once

#include "internal/errors/error.h"

#include <curl/curl.h>

#include <vector>

namespace qv::loop {

class CurlTransfer;

class EasyHandles {
public:
    // The process's handles, used on the loop's thread only.
    static EasyHandles& instance();

    EasyHandles() = default;
    ~EasyHandles();
    EasyHandles(const EasyHandles&) = delete;
    EasyHandles& operator=(const EasyHandles&) = delete;

    // A handle with every option at its default: a kept one, or a new one
    // (nullptr only when the system is out of memory).
    CURL* take();

    // Takes back a handle that is on no multi handle: it is reset and kept for
    // the next transfer, up to a bound, or else cleaned up.
    void giveBack(CURL* easy);

private:
    std::vector<CURL*> kept_;
};

// One easy handle and the end it must come to, in one place: taken off the
// process's multi handle if it runs there, then given back to the pool, or
// cleaned up when its connection must end with it (a connect-only handle's).
class EasyHandle {
public:
    // A handle from the pool, given back at its end.
    static EasyHandle pooled();
    // A handle of its own, cleaned up at its end together with its connection.
    static EasyHandle own();

    EasyHandle() = default;
    ~EasyHandle() { release(); }
    EasyHandle(EasyHandle&& other) noexcept;
    EasyHandle& operator=(EasyHandle&& other) noexcept;

    CURL* get() const { return easy_; }
    // false when the system had no memory for the handle.
    explicit operator bool() const { return easy_ != nullptr; }

    // Starts its transfer on the process's multi handle; owner hears how it ends.
    Status start(CurlTransfer* owner);

    // Comes to its end now; the handle is empty afterwards. Not to be called
    // from inside one of curl's callbacks.
    void release();

private:
    EasyHandle(CURL* easy, bool pooled) : easy_(easy), pooled_(pooled) {}

    CURL* easy_ = nullptr;
    bool pooled_ = false;
    bool started_ = false;
};

}  // namespace qv::loop
