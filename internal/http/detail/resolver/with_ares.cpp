/*
 * Resolves names with c-ares, driven entirely by the asio loop. A lookup starts a query; c-ares
 * then reports through socketState which sockets it wants watched, arm waits on them, and ready
 * hands each event back to c-ares. When a query ends, answered turns its result into addresses or
 * an error and posts that to the loop. The single timer is set again after each of these steps,
 * since any of them can change the next deadline. The channel, the watches and the timer are
 * shared without a lock, so calls must not overlap on different threads.
 */
#include "internal/http/detail/resolver.h"

#include "internal/http/detail/failure.h"
#include "internal/loop/loop.h"
#include "internal/text/ascii.h"

#include <ares.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>

namespace qv::http {
namespace {

// One channel for the process, its sockets watched on the loop as c-ares
// asks (ARES_OPT_SOCK_STATE_CB) and its time-outs kept by one timer.
class Channel {
public:
    Channel() {
        initStatus_ = ares_library_init(ARES_LIB_INIT_ALL);
        if (initStatus_ != ARES_SUCCESS) return;
        ares_options options{};
        options.sock_state_cb = &Channel::socketState;
        // c-ares keeps this pointer for its callbacks, so the object must stay at its address
        // while the channel lives.
        options.sock_state_cb_data = this;
        initStatus_ = ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB);
    }

    void lookUp(const std::string& hostname, std::function<void(Result<Addresses>)> done) {
        if (initStatus_ != ARES_SUCCESS) {
            // Even a failure known at once goes through the loop, so that done never runs inside
            // the caller's own call.
            loop::later([hostname, done = std::move(done), cause = std::string(ares_strerror(initStatus_))] {
                done(Error("dial tcp: lookup " + hostname + ": " + cause));
            });
            return;
        }
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The query travels through c-ares as a raw pointer and is owned again in answered. That
        // can happen before ares_getaddrinfo returns, so query must not be touched after the call.
        auto* query = new Query{hostname, std::move(done)};
        ares_getaddrinfo(channel_, hostname.c_str(), nullptr, &hints, &Channel::answered, query);
        // The new query may be due sooner than whatever the timer was last set for.
        keepTime();
    }

private:
    struct Query {
        std::string hostname;
        std::function<void(Result<Addresses>)> done;
    };

    // The wants flags hold what c-ares asked for last, the waiting flags whether an async_wait is
    // outstanding. Keeping them apart lets arm be called repeatedly without stacking a second wait
    // for the same direction.
    struct Watch {
        explicit Watch(ares_socket_t socket) : descriptor(loop::context(), socket) {}
        asio::posix::stream_descriptor descriptor;
        bool wantsRead = false, wantsWrite = false;
        bool waitingRead = false, waitingWrite = false;
    };

    // Takes the query back from c-ares and frees it on return, whatever the status.
    static void answered(void* data, int status, int, ares_addrinfo* result) {
        std::unique_ptr<Query> query(static_cast<Query*>(data));
        Addresses addresses;
        if (status == ARES_SUCCESS && result) {
            for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
                if (node->ai_family == AF_INET) {
                    auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                    asio::ip::address_v4::bytes_type bytes;
                    // Both sides hold the address in network byte order, so the bytes are copied
                    // without swapping.
                    std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
                    addresses.emplace_back(asio::ip::address_v4(bytes));
                } else if (node->ai_family == AF_INET6) {
                    auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
                    asio::ip::address_v6::bytes_type bytes;
                    std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
                    addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
                }
            }
        }
        // The addresses were copied out above, so nothing refers to the c-ares list any more.
        if (result) ares_freeaddrinfo(result);
        Result<Addresses> outcome = addresses;
        // A successful answer without any IPv4 or IPv6 node also lands here and is reported as "no
        // such host".
        if (addresses.empty()) {
            std::string cause = status == ARES_SUCCESS || status == ARES_ENOTFOUND || status == ARES_ENODATA
                                    ? "no such host"
                                    : std::string(ares_strerror(status));
            // The cause ends up inside a longer message, so "Could not ..." becomes "could not
            // ...".
            if (!cause.empty()) cause[0] = text::lowerAscii(cause[0]);
            outcome = lookupFailed(query->hostname, cause);
        }
        // c-ares may answer inside ares_getaddrinfo (the hosts file): the
        // caller hears of it from the loop.
        loop::later([done = std::move(query->done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    }

    static void socketState(void* data, ares_socket_t socket, int readable, int writable) {
        auto* self = static_cast<Channel*>(data);
        auto found = self->watches_.find(socket);
        if (!readable && !writable) {
            // c-ares closes the socket itself, after this.
            if (found != self->watches_.end()) {
                asio::error_code ignored;
                found->second->descriptor.cancel(ignored);
                // Gives the socket up without closing it. Otherwise the descriptor's destructor
                // would close it too, and that second close could hit an unrelated file that had
                // been given the same number.
                found->second->descriptor.release();
                self->watches_.erase(found);
            }
            return;
        }
        // A socket keeps one Watch for as long as c-ares uses it, so a change of interest finds
        // the waits already pending.
        if (found == self->watches_.end()) found = self->watches_.emplace(socket, std::make_shared<Watch>(socket)).first;
        // Dropping an interest does not cancel its pending wait: when that one fires, c-ares is
        // still told, and arm then does not renew it.
        found->second->wantsRead = readable;
        found->second->wantsWrite = writable;
        self->arm(socket, found->second);
    }

    void arm(ares_socket_t socket, const std::shared_ptr<Watch>& watch) {
        if (watch->wantsRead && !watch->waitingRead) {
            watch->waitingRead = true;
            // The handler holds only a weak pointer, so once socketState has erased the watch, a
            // late completion does nothing, even if the socket number is in use again. The wait is
            // for one event; ready calls arm for the next.
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                         [this, socket, weak = std::weak_ptr<Watch>(watch)](const asio::error_code& ec) {
                                             if (auto watch = weak.lock()) ready(socket, watch, ec, true);
                                         });
        }
        if (watch->wantsWrite && !watch->waitingWrite) {
            watch->waitingWrite = true;
            watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                         [this, socket, weak = std::weak_ptr<Watch>(watch)](const asio::error_code& ec) {
                                             if (auto watch = weak.lock()) ready(socket, watch, ec, false);
                                         });
        }
    }

    void ready(ares_socket_t socket, const std::shared_ptr<Watch>& watch, const asio::error_code& ec, bool read) {
        (read ? watch->waitingRead : watch->waitingWrite) = false;
        // A wait ended by c-ares letting go of the socket is over; any other
        // failed wait still hands the socket to c-ares, whose own read or
        // write then meets the socket's error and ends or retries the query.
        if (ec == asio::error::operation_aborted) return;
        if (read) {
            // A wait tells of new bytes only: what c-ares leaves unread is
            // taken before waiting again.
            for (int round = 0; round < 64; ++round) {
                // ARES_SOCKET_BAD in the other position means no socket for that direction.
                ares_process_fd(channel_, socket, ARES_SOCKET_BAD);
                // Processing can make c-ares close this socket and even open another with the same
                // number, so the watch itself is compared and not just the key. The caller's
                // locked pointer keeps the old watch alive for the comparison.
                if (watches_.find(socket) == watches_.end() || watches_.at(socket) != watch) break;
                asio::posix::stream_descriptor::bytes_readable unread;
                asio::error_code failed;
                watch->descriptor.io_control(unread, failed);
                if (failed || unread.get() == 0) break;
            }
        } else {
            ares_process_fd(channel_, ARES_SOCKET_BAD, socket);
        }
        // The same check as in the loop: waiting is renewed only if the socket is still the one
        // this event was for.
        if (auto found = watches_.find(socket); found != watches_.end() && found->second == watch) arm(socket, watch);
        keepTime();
    }

    // c-ares's next time-out, as one timer.
    void keepTime() {
        timeval wait{};
        // A null result means that no query is pending, so there is nothing to time.
        if (!ares_timeout(channel_, nullptr, &wait)) {
            timer_.cancel();
            return;
        }
        // Setting a new expiry cancels the wait before it, whose handler then sees an error and
        // returns; so only the latest deadline takes effect. For example, 1 s and 500000 us give
        // 1.5 s.
        timer_.expires_after(std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec));
        timer_.async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            // With no socket named, c-ares only deals with queries whose time is up, retrying or
            // ending them.
            ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            keepTime();
        });
    }

    ares_channel channel_ = nullptr;
    int initStatus_ = ARES_SUCCESS;  // of setting the channel up: lookups fail with its text
    // The map's pointer is what keeps a Watch alive between events, as pending handlers do not.
    std::map<ares_socket_t, std::shared_ptr<Watch>> watches_;
    asio::steady_timer timer_{loop::context()};
};

// Never destroyed: lookups may be pending up to the process's end.
Channel& channel() {
    // Built by the first lookup, not at program start, so a process that looks nothing up never
    // sets c-ares up.
    static Channel* const instance = new Channel;
    return *instance;
}

}  // namespace

bool canLookUp() { return true; }

void lookUp(const std::string& hostname, std::function<void(Result<Addresses>)> done) {
    channel().lookUp(hostname, std::move(done));
}

}  // namespace qv::http
