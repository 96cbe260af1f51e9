#include "internal/loop/easy_handles.h"

#include "internal/loop/curl_multi.h"

#include <utility>

namespace qv::loop {
namespace {

// As many handles as curl keeps idle connections: enough for the bursts a pool
// of that size serves, while a burst of thousands gives its handles back.
constexpr std::size_t kKeptHandles = 100;

// Whether a handle may serve a second transfer. A libcurl 7.88 with its store
// of answer fields keeps a pointer to the previous transfer's last field after
// freeing it and writes through it when the next answer's first field line is
// folded; the program's own libcurl leaves that store out, and a libcurl
// without it says so for any handle.
bool handlesMayBeReused() {
    struct curl_header* header = nullptr;
    static const bool reusable = curl_easy_header(nullptr, "", 0, CURLH_HEADER, -1, &header) == CURLHE_NOT_BUILT_IN;
    return reusable;
}

}  // namespace

EasyHandles& EasyHandles::instance() {
    static EasyHandles handles;
    return handles;
}

EasyHandles::~EasyHandles() {
    for (CURL* easy : kept_) curl_easy_cleanup(easy);
}

CURL* EasyHandles::take() {
    if (kept_.empty()) return curl_easy_init();
    CURL* easy = kept_.back();
    kept_.pop_back();
    return easy;
}

void EasyHandles::giveBack(CURL* easy) {
    if (!easy) return;
    if (!handlesMayBeReused() || kept_.size() >= kKeptHandles) return curl_easy_cleanup(easy);
    // A reset keeps the handle in the share it was given, which could then
    // never be cleaned up.
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_reset(easy);
    kept_.push_back(easy);
}


EasyHandle EasyHandle::pooled() {
    return EasyHandle(EasyHandles::instance().take(), true);
}

EasyHandle EasyHandle::own() {
    return EasyHandle(curl_easy_init(), false);
}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept
    : easy_(std::exchange(other.easy_, nullptr)), pooled_(other.pooled_), started_(std::exchange(other.started_, false)) {}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
    if (this != &other) {
        release();
        easy_ = std::exchange(other.easy_, nullptr);
        pooled_ = other.pooled_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

Status EasyHandle::start(CurlTransfer* owner) {
    Status added = CurlMulti::instance().add(easy_, owner);
    started_ = added.ok();
    return added;
}

void EasyHandle::release() {
    if (!easy_) return;
    if (std::exchange(started_, false)) CurlMulti::instance().remove(easy_);
    CURL* easy = std::exchange(easy_, nullptr);
    if (pooled_) {
        EasyHandles::instance().giveBack(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

}  // namespace qv::loop
