// libcurl's transfers driven by the event loop: curl's multi interface in its
// socket-action form, with each socket curl wants watched mapped onto an asio
// wait and curl's one timer onto an asio steady timer. A wake-up costs work for
// the sockets that are ready, not for every transfer in flight, and no transfer
// gets a thread of its own.
#pragma once

#include "internal/errors/error.h"
#include "internal/platform/sockets.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qv::loop {

class CurlMulti;

// The owner of an easy handle that runs on the multi handle.
class CurlTransfer {
public:
    // Called on the loop once curl has finished the transfer (CURLMSG_DONE). The
    // handle is still added; the owner removes it when it is done with it.
    virtual void transferDone(CURLcode result) = 0;

protected:
    ~CurlTransfer() = default;
};

// A socket that curl owns, registered with asio to be waited on. asio only
// borrows the descriptor: it is released from asio before curl closes it, so
// asio never closes it itself. A registration outlives the waits of one
// transfer: a kept-alive connection that comes back from curl's pool keeps
// its place in the system's event queue and costs no system calls to be
// watched again. The number alone never proves that: curl closes some sockets
// without a word (a lookup's own descriptors, the losing attempts at an
// address), and the system hands their numbers to the next sockets opened. A
// registration is therefore taken up again only for the socket it was made
// for, as its identity shows.
class BorrowedSocket : public std::enable_shared_from_this<BorrowedSocket> {
public:
    BorrowedSocket(CurlMulti& owner, curl_socket_t fd);
    ~BorrowedSocket();
    BorrowedSocket(const BorrowedSocket&) = delete;
    BorrowedSocket& operator=(const BorrowedSocket&) = delete;

    // Calls handler once the socket is readable (wait_read), writable
    // (wait_write) or in an exceptional condition (wait_error), or with an
    // error; operation_aborted once the socket has been given back to curl or
    // the waits on it were cancelled.
    template <class Handler>
    void asyncWait(asio::socket_base::wait_type type, Handler&& handler) {
        socket_.async_wait(type, std::forward<Handler>(handler));
    }

    // Ends every pending wait, with operation_aborted; the socket stays
    // registered.
    void cancelWaits();

    // Gives the descriptor back: pending waits end with operation_aborted, later
    // ones fail at once.
    void giveBack();

private:
    friend class CurlMulti;

    // Whether fd still names the socket this registration was made for, so
    // that it may be taken up again.
    bool stillNamesItsSocket() const;

    curl_socket_t fd_;
    std::optional<platform::SocketIdentity> identity_;
    asio::ip::tcp::socket socket_;
};

class CurlMulti {
public:
    // The process's multi handle, on loop::context().
    static CurlMulti& instance();

    explicit CurlMulti(asio::io_context& context);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* native() const { return multi_; }

    // Starts the transfer of easy, whose outcome goes to owner. Takes
    // CURLOPT_PRIVATE, CURLOPT_SOCKOPTFUNCTION and CURLOPT_CLOSESOCKETFUNCTION
    // of easy for itself.
    Status add(CURL* easy, CurlTransfer* owner);

    // Takes easy off the multi handle; its owner hears nothing more of it. Not
    // to be called from inside a curl callback.
    void remove(CURL* easy);

    // The one registration of a socket of curl's, shared by every waiter on it
    // (curl itself, and the owner of a connect-only connection), kept until
    // curl closes the socket.
    Result<std::shared_ptr<BorrowedSocket>> borrow(curl_socket_t fd);

private:
    friend class BorrowedSocket;
    struct Watch;

    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    static int onSocketOpened(void* self, curl_socket_t fd, curlsocktype purpose);
    static int onCloseSocket(void* self, curl_socket_t fd);

    void endWatch(curl_socket_t fd);
    void forgetRegistration(curl_socket_t fd);
    Status arm(const std::shared_ptr<Watch>& watch);
    void armOrReport(const std::shared_ptr<Watch>& watch);
    void act(curl_socket_t fd, int events);
    void actOnTimeoutSoon();
    void actOnTimeoutWithin(std::chrono::milliseconds delay);
    void finishTransfers();

    asio::io_context& context_;
    CURLM* multi_;
    asio::steady_timer timer_;
    bool timerArmed_ = false;     // timer_ has a wait pending
    bool timeoutPosted_ = false;  // a zero timeout is queued on the loop
    // Every registration held, by number: in use, or kept for a connection
    // that may come back from curl's pool.
    std::unordered_map<curl_socket_t, std::shared_ptr<BorrowedSocket>> borrowed_;
    // What curl wants of each socket, from its first interest in it until it
    // reports CURL_POLL_REMOVE.
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

}  // namespace qv::loop
