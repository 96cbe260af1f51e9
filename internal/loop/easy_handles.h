// curl's easy handles, kept from one transfer for the next. A new handle costs
// curl's setup of it and, with the c-ares resolver, a resolver channel of its
// own that reads /etc/resolv.conf, /etc/nsswitch.conf and the random source
// (13 system calls); a handle that is reset keeps its channel and its buffers.
#pragma once

#include <curl/curl.h>

#include <vector>

namespace qv::loop {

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

}  // namespace qv::loop
