#include "internal/loop/curl_multi.h"

#include "internal/loop/loop.h"

#include <asio/post.hpp>

#include <string>

namespace qv::loop {
namespace {

// How long curl gets before it is asked again to go on with its transfers when
// a call into it failed (only a system out of memory makes one fail); its own
// limits then end whatever cannot go on.
constexpr auto kRetryAfterFailedAction = std::chrono::milliseconds(100);

}  // namespace

BorrowedSocket::BorrowedSocket(CurlMulti& owner, curl_socket_t fd) : fd_(fd), socket_(owner.context_) {}

BorrowedSocket::~BorrowedSocket() {
    giveBack();
}

void BorrowedSocket::giveBack() {
    if (socket_.is_open()) {
        asio::error_code ignored;  // release fails only for a socket that is not open
        socket_.release(ignored);
    }
}

void BorrowedSocket::cancelWaits() {
    asio::error_code ignored;  // cancel fails only for a socket that is not open
    socket_.cancel(ignored);
}

bool BorrowedSocket::stillNamesItsSocket() const {
    return socket_.is_open() && identity_ && identity_ == platform::socketIdentity(fd_);
}

// What curl asked the loop to watch on one socket, from curl's first interest
// in it until it reports CURL_POLL_REMOVE. Its registration may change under
// it: curl can close a socket without telling and go on with a new one of the
// same number as if it were the same (see onSocketOpened).
struct CurlMulti::Watch : std::enable_shared_from_this<Watch> {
    curl_socket_t fd = CURL_SOCKET_BAD;
    std::shared_ptr<BorrowedSocket> socket;  // null until the next arm
    unsigned registration = 0;  // counts the registrations, so that waits on an old one are told apart
    int interest = 0;           // CURL_POLL_IN / CURL_POLL_OUT bits
    bool readArmed = false;
    bool writeArmed = false;
    bool errorArmed = false;

    void dropRegistration() {
        socket.reset();
        ++registration;
        readArmed = writeArmed = errorArmed = false;
    }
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
    if (!multi_) return Error("out of memory");  // curl_multi_init failed
    curl_easy_setopt(easy, CURLOPT_PRIVATE, owner);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlMulti::onSocketOpened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    CURLMcode code = curl_multi_add_handle(multi_, easy);
    if (code != CURLM_OK) return Error(curl_multi_strerror(code));
    return {};
}

void CurlMulti::remove(CURL* easy) {
    // Fails only for a handle that is not on the multi handle, which then has
    // nothing left to take off.
    curl_multi_remove_handle(multi_, easy);
}

Result<std::shared_ptr<BorrowedSocket>> CurlMulti::borrow(curl_socket_t fd) {
    // A socket curl still watches is the one registered: curl has not let go
    // of it, and a new socket under its number would have dropped it.
    if (auto it = watches_.find(fd); it != watches_.end() && it->second->socket) return it->second->socket;
    if (auto it = borrowed_.find(fd); it != borrowed_.end()) {
        if (it->second->stillNamesItsSocket()) return it->second;
        // The socket it was made for is gone; the system has already taken
        // the closed socket out of its event queue.
        forgetRegistration(fd);
    }
    auto socket = std::make_shared<BorrowedSocket>(*this, fd);
    asio::error_code ec;
    // The protocol only tells asio how to treat the descriptor; curl's sockets
    // are stream sockets of either address family.
    socket->socket_.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) return Error("watch socket: " + ec.message());
    socket->identity_ = platform::socketIdentity(fd);
    borrowed_.emplace(fd, socket);
    return socket;
}

void CurlMulti::forgetRegistration(curl_socket_t fd) {
    auto it = borrowed_.find(fd);
    if (it == borrowed_.end()) return;
    std::shared_ptr<BorrowedSocket> socket = std::move(it->second);
    borrowed_.erase(it);
    socket->giveBack();
}

int CurlMulti::onSocket(CURL*, curl_socket_t fd, int what, void* selfData, void* socketData) {
    auto* self = static_cast<CurlMulti*>(selfData);
    auto* watch = static_cast<Watch*>(socketData);
    if (what == CURL_POLL_REMOVE) {
        self->endWatch(fd);
        return 0;
    }
    if (!watch) {
        // A watch still kept under this number belongs to a socket that curl
        // has forgotten.
        self->endWatch(fd);
        auto fresh = std::make_shared<Watch>();
        fresh->fd = fd;
        watch = fresh.get();
        self->watches_.emplace(fd, std::move(fresh));
        curl_multi_assign(self->multi_, fd, watch);
    }
    watch->interest = what;
    // Only a system out of resources refuses to watch a socket; curl then
    // fails every transfer in progress rather than leave one hanging.
    return self->arm(watch->shared_from_this()) ? 0 : -1;
}

void CurlMulti::endWatch(curl_socket_t fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    Watch& watch = *it->second;
    watch.interest = 0;
    // No wait may stay behind on a socket that curl may close without a word:
    // Windows' select fails as a whole for a closed socket among those it is
    // given. Ending a wait costs no system call. The registration stays, for
    // a connection that curl keeps in its pool.
    if (watch.socket && (watch.readArmed || watch.writeArmed || watch.errorArmed)) watch.socket->cancelWaits();
    watches_.erase(it);
}

// curl calls this for every socket it opens for a connection, before it
// connects. The number is new to this socket, so whatever was registered under
// it belonged to a socket that is gone, closed by curl without a word (a
// losing or failed attempt at an address, a lookup's descriptor). curl may
// even go on with the new socket under the old one's watch, so that watch
// waits on a new registration from now on.
int CurlMulti::onSocketOpened(void* selfData, curl_socket_t fd, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    auto* self = static_cast<CurlMulti*>(selfData);
    self->forgetRegistration(fd);
    if (auto it = self->watches_.find(fd); it != self->watches_.end()) {
        const std::shared_ptr<Watch>& watch = it->second;
        watch->dropRegistration();
        // Armed once curl has connected it, from the loop.
        asio::post(self->context_, [self, watch] {
            if (watch->interest) self->armOrReport(watch);
        });
    }
    return CURL_SOCKOPT_OK;
}

Status CurlMulti::arm(const std::shared_ptr<Watch>& watch) {
    if (!watch->socket) {
        auto socket = borrow(watch->fd);
        if (!socket) return socket.error();
        watch->socket = std::move(*socket);
    }
    auto wake = [this](std::shared_ptr<Watch> watch, asio::socket_base::wait_type type) {
        unsigned registration = watch->registration;
        return [this, watch = std::move(watch), type, registration](const asio::error_code& ec) {
            // A wait on a registration given back since then is no one's.
            if (watch->registration != registration) return;
            bool& armed = type == asio::socket_base::wait_read    ? watch->readArmed
                          : type == asio::socket_base::wait_write ? watch->writeArmed
                                                                  : watch->errorArmed;
            armed = false;
            int wanted = type == asio::socket_base::wait_read ? CURL_POLL_IN : CURL_POLL_OUT;
            if (ec == asio::error::operation_aborted || !(watch->interest & wanted)) return;
            int events = ec || type == asio::socket_base::wait_error ? CURL_CSELECT_ERR
                         : type == asio::socket_base::wait_read      ? CURL_CSELECT_IN
                                                                     : CURL_CSELECT_OUT;
            act(watch->fd, events);
            // curl calls back only when its interest changes, so a wait that
            // is still wanted is renewed here.
            if (watch->interest) armOrReport(watch);
        };
    };
    if ((watch->interest & CURL_POLL_IN) && !watch->readArmed) {
        watch->readArmed = true;
        watch->socket->asyncWait(asio::socket_base::wait_read, wake(watch, asio::socket_base::wait_read));
    }
    if ((watch->interest & CURL_POLL_OUT) && !watch->writeArmed) {
        watch->writeArmed = true;
        watch->socket->asyncWait(asio::socket_base::wait_write, wake(watch, asio::socket_base::wait_write));
    }
    if (platform::kConnectFailureIsExceptional && (watch->interest & CURL_POLL_OUT) && !watch->errorArmed) {
        watch->errorArmed = true;
        watch->socket->asyncWait(asio::socket_base::wait_error, wake(watch, asio::socket_base::wait_error));
    }
    return {};
}

// Arms a watch from a handler, where there is no curl callback to return a
// failure to: a socket that cannot be registered is reported to curl as
// failed, so that its transfer ends with curl's own account of the socket.
void CurlMulti::armOrReport(const std::shared_ptr<Watch>& watch) {
    if (arm(watch)) return;
    asio::post(context_, [this, watch] {
        if (watch->interest) act(watch->fd, CURL_CSELECT_ERR);
    });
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
        self->actOnTimeoutSoon();
        return 0;
    }
    self->actOnTimeoutWithin(std::chrono::milliseconds(timeoutMs));
    return 0;
}

void CurlMulti::actOnTimeoutWithin(std::chrono::milliseconds delay) {
    // curl moves its timeout on every step of every transfer; each move of the
    // timer costs a system call. A timer that fires early is harmless (curl
    // then names its next timeout), so it is only ever brought forward.
    auto deadline = std::chrono::steady_clock::now() + delay;
    if (timerArmed_ && timer_.expiry() <= deadline) return;
    timerArmed_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([this](const asio::error_code& ec) {
        if (ec) return;  // moved or cancelled: a newer wait stands in its place
        timerArmed_ = false;
        act(CURL_SOCKET_TIMEOUT, 0);
    });
}

void CurlMulti::actOnTimeoutSoon() {
    if (timeoutPosted_) return;
    timeoutPosted_ = true;
    asio::post(context_, [this] {
        timeoutPosted_ = false;
        act(CURL_SOCKET_TIMEOUT, 0);
    });
}

int CurlMulti::onCloseSocket(void* selfData, curl_socket_t fd) {
    auto* self = static_cast<CurlMulti*>(selfData);
    self->endWatch(fd);
    self->forgetRegistration(fd);
    // asio knows how this system closes a socket; it takes the descriptor
    // only to close it. A failed close leaves nothing to undo: the number is
    // gone either way.
    asio::ip::tcp::socket closer(self->context_);
    asio::error_code ec;
    closer.assign(asio::ip::tcp::v4(), fd, ec);
    if (!ec) closer.close(ec);
    return 0;
}

void CurlMulti::act(curl_socket_t fd, int events) {
    int running = 0;
    CURLMcode code = curl_multi_socket_action(multi_, fd, events, &running);
    finishTransfers();
    if (code == CURLM_OK) return;
    // Its transfers are still in its hands and their limits still run: ask
    // again shortly rather than leave them waiting for an event that was
    // never taken in.
    actOnTimeoutWithin(kRetryAfterFailedAction);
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
