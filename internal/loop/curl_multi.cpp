#include "internal/loop/curl_multi.h"

#include "internal/loop/loop.h"

#include <asio/post.hpp>

#include <string>

namespace qv::loop {

BorrowedSocket::BorrowedSocket(CurlMulti& owner, curl_socket_t fd) : fd_(fd), socket_(owner.context_) {}

BorrowedSocket::~BorrowedSocket() {
    giveBack();
}

void BorrowedSocket::giveBack() {
    if (socket_.is_open()) {
        asio::error_code ignored;
        socket_.release(ignored);
    }
}

// What curl asked the loop to watch on one socket, from curl's first interest
// in it until curl closes it. A kept-alive connection keeps its watch while it
// waits in the pool (with no interest), so that a wait still pending from its
// last request serves the next one rather than a second wait being started.
struct CurlMulti::Watch : std::enable_shared_from_this<Watch> {
    std::shared_ptr<BorrowedSocket> socket;
    int interest = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool readArmed = false;
    bool writeArmed = false;
};

CurlMulti& CurlMulti::instance() {
    static CurlMulti multi(context());
    return multi;
}

CurlMulti::CurlMulti(asio::io_context& context) : context_(context), multi_(nullptr), timer_(context) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
    curl_multi_cleanup(multi_);
    watches_.clear();
    for (auto& [fd, socket] : borrowed_) socket->giveBack();
}

Status CurlMulti::add(CURL* easy, CurlTransfer* owner) {
    curl_easy_setopt(easy, CURLOPT_PRIVATE, owner);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    CURLMcode code = curl_multi_add_handle(multi_, easy);
    if (code != CURLM_OK) return Error(curl_multi_strerror(code));
    return {};
}

void CurlMulti::remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
}

Result<std::shared_ptr<BorrowedSocket>> CurlMulti::borrow(curl_socket_t fd) {
    auto it = borrowed_.find(fd);
    if (it != borrowed_.end()) return it->second;
    auto socket = std::make_shared<BorrowedSocket>(*this, fd);
    asio::error_code ec;
    // The protocol only tells asio how to treat the descriptor; curl's sockets
    // are stream sockets of either address family.
    socket->socket_.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) return Error("watch socket: " + ec.message());
    borrowed_.emplace(fd, socket);
    return socket;
}

int CurlMulti::onSocket(CURL*, curl_socket_t fd, int what, void* selfData, void* socketData) {
    auto* self = static_cast<CurlMulti*>(selfData);
    auto* watch = static_cast<Watch*>(socketData);
    if (what == CURL_POLL_REMOVE) {
        // A wait still pending finds no interest when it ends, and does nothing.
        if (watch) watch->interest = 0;
        return 0;
    }
    if (!watch) {
        auto& kept = self->watches_[fd];
        if (!kept) {
            auto socket = self->borrow(fd);
            // Only a system out of resources refuses to watch a socket; curl
            // then fails every transfer in progress rather than leave one
            // hanging.
            if (!socket) {
                self->watches_.erase(fd);
                return -1;
            }
            kept = std::make_shared<Watch>();
            kept->socket = std::move(*socket);
        }
        watch = kept.get();
        curl_multi_assign(self->multi_, fd, watch);
    }
    watch->interest = what;
    self->arm(watch->shared_from_this());
    return 0;
}

void CurlMulti::arm(const std::shared_ptr<Watch>& watch) {
    auto wake = [this](std::shared_ptr<Watch> watch, bool readable) {
        return [this, watch = std::move(watch), readable](const asio::error_code& ec) {
            (readable ? watch->readArmed : watch->writeArmed) = false;
            int wanted = readable ? CURL_POLL_IN : CURL_POLL_OUT;
            if (ec == asio::error::operation_aborted || !(watch->interest & wanted)) return;
            curl_socket_t fd = watch->socket->fd();
            act(fd, ec ? CURL_CSELECT_ERR : (readable ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
            // curl calls back only when its interest changes, so a wait that
            // is still wanted is renewed here.
            if (watch->interest) arm(watch);
        };
    };
    if ((watch->interest & CURL_POLL_IN) && !watch->readArmed) {
        watch->readArmed = true;
        watch->socket->asyncWait(asio::socket_base::wait_read, wake(watch, true));
    }
    if ((watch->interest & CURL_POLL_OUT) && !watch->writeArmed) {
        watch->writeArmed = true;
        watch->socket->asyncWait(asio::socket_base::wait_write, wake(watch, false));
    }
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* selfData) {
    auto* self = static_cast<CurlMulti*>(selfData);
    if (timeoutMs < 0) {
        self->timer_.cancel();
        self->timerArmed_ = false;
        return 0;
    }
    // Never act from inside curl's callback: even a zero timeout goes through
    // the loop, as a handler of its own rather than a timer.
    if (timeoutMs == 0) {
        if (!self->timeoutPosted_) {
            self->timeoutPosted_ = true;
            asio::post(self->context_, [self] {
                self->timeoutPosted_ = false;
                self->act(CURL_SOCKET_TIMEOUT, 0);
            });
        }
        return 0;
    }
    // curl moves its timeout on every step of every transfer; each move of the
    // timer costs a system call. A timer that fires early is harmless (curl
    // then names its next timeout), so it is only ever brought forward.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (self->timerArmed_ && self->timer_.expiry() <= deadline) return 0;
    self->timerArmed_ = true;
    self->timer_.expires_at(deadline);
    self->timer_.async_wait([self](const asio::error_code& ec) {
        if (ec) return;
        self->timerArmed_ = false;
        self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

int CurlMulti::onCloseSocket(void* selfData, curl_socket_t fd) {
    auto* self = static_cast<CurlMulti*>(selfData);
    self->watches_.erase(fd);
    if (auto it = self->borrowed_.find(fd); it != self->borrowed_.end()) {
        std::shared_ptr<BorrowedSocket> socket = std::move(it->second);
        self->borrowed_.erase(it);
        socket->giveBack();
    }
    // asio knows how this system closes a socket; it takes the descriptor
    // only to close it.
    asio::ip::tcp::socket closer(self->context_);
    asio::error_code ec;
    closer.assign(asio::ip::tcp::v4(), fd, ec);
    if (!ec) closer.close(ec);
    return 0;
}

void CurlMulti::act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    finishTransfers();
}

void CurlMulti::finishTransfers() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        CurlTransfer* owner = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        if (owner) owner->transferDone(result);
    }
}

}  // namespace qv::loop
