#include "internal/http/detail/engine.h"

#include "internal/http/detail/answer_reader.h"
#include "internal/http/detail/connection_limits.h"
#include "internal/http/detail/dial_race.h"
#include "internal/http/detail/failure.h"
#include "internal/http/detail/resend.h"
#include "internal/http/detail/resolver.h"
#include "internal/loop/loop.h"
#include "internal/net/fields.h"
#include "internal/platform/sockets.h"
#include "internal/text/ascii.h"
#include "internal/text/quote.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <charconv>
#include <chrono>
#include <deque>

namespace qv::http {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kContinueWait = std::chrono::seconds(1);

constexpr std::size_t kReadSize = 64 * 1024;

std::vector<asio::ip::address> directAddresses(const std::string& hostname) {
    if (text::equalsIgnoringCase(hostname, "localhost")) {
        return {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
    }
    asio::error_code ec;
    auto address = asio::ip::make_address(hostname, ec);
    if (ec) return {};
    return {address};
}

struct Connection {
    Connection(std::string poolKey, Dialled dialled)
        : socket(std::move(dialled.socket)), key(std::move(poolKey)), peer(dialled.peer) {}
    tcp::socket socket;
    std::string key;        // host and port it leads to
    tcp::endpoint peer;     // the address it was connected to, for failure texts
    bool reused = false;    // it has carried an exchange before
    Clock::time_point idleSince;
    // How long it may stay idle and still be offered again: the pool's
    // limit, or less where the peer announced that it closes sooner. A close
    // that crosses a request on the wire cannot be seen before sending.
    Clock::duration idleLimit = kIdleLimit;

    void close() {
        asio::error_code ignored;
        socket.close(ignored);
    }

    // A pooled connection that the peer closed, or that holds bytes nobody
    // asked for, is of no further use. One system call.
    bool stillOpen() {
        char byte;
        asio::error_code ec;
        socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
        return ec == asio::error::would_block;
    }
};

// Idle connections, longest idle first.
class Pool {
public:
    std::shared_ptr<Connection> take(const std::string& key) {
        const auto now = Clock::now();
        for (auto it = idle_.end(); it != idle_.begin();) {
            --it;
            if ((*it)->key != key) continue;
            std::shared_ptr<Connection> connection = std::move(*it);
            it = idle_.erase(it);
            if (now - connection->idleSince < connection->idleLimit && connection->stillOpen()) return connection;
            connection->close();
        }
        return nullptr;
    }

    void put(std::shared_ptr<Connection> connection) {
        connection->reused = true;
        connection->idleSince = Clock::now();
        idle_.push_back(std::move(connection));
        while (idle_.size() > kIdleConnections) {
            idle_.front()->close();
            idle_.pop_front();
        }
        if (!sweepPending_) sweepAt(idle_.front()->idleSince + kIdleLimit);
    }

private:
    void sweepAt(Clock::time_point when) {
        sweepPending_ = true;
        timer_.expires_at(when);
        timer_.async_wait([this](const asio::error_code& ec) {
            sweepPending_ = false;
            if (!ec) sweep();
        });
    }

    void sweep() {
        const auto now = Clock::now();
        while (!idle_.empty() && now - idle_.front()->idleSince >= kIdleLimit) {
            idle_.front()->close();
            idle_.pop_front();
        }
        if (!idle_.empty()) sweepAt(idle_.front()->idleSince + kIdleLimit);
    }

    std::deque<std::shared_ptr<Connection>> idle_;
    asio::steady_timer timer_{loop::context()};
    bool sweepPending_ = false;
};

// Never destroyed: connections may outlive every caller, up to the process's end.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

// The port the target names, 80 when it names none; nothing for a port no
// TCP connection can have, which is left to curl and its error.
std::optional<unsigned short> portNumber(const url::Url& target) {
    const std::string port = target.port();
    if (port.empty()) return 80;
    if (port.size() > 5) return std::nullopt;
    unsigned number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) return std::nullopt;
    return static_cast<unsigned short>(number);
}

std::string poolKey(const url::Url& target) {
    std::string port = target.port().empty() ? "80" : target.port();
    return text::lowerAscii(target.hostname()) + ":" + port;
}

}  // namespace

bool engineReaches(const url::Url& target) {
    if (target.scheme != "http" || !target.opaque.empty() || !portNumber(target)) return false;
    const std::string hostname = target.hostname();
    return !directAddresses(hostname).empty() || (canLookUp() && !hostname.empty());
}

std::string wireHead(std::string_view method, const url::Url& target, const RequestHead& head) {
    std::string wire;
    std::size_t size = method.size() + 32;
    for (const auto& field : head.fields) size += field.name.size() + field.value.size() + 4;
    std::string uri = target.requestUri();
    wire.reserve(size + uri.size());
    wire.append(method).append(" ").append(uri).append(" HTTP/1.1\r\n");
    for (const auto& field : head.fields) {
        wire.append(field.name).append(field.value.empty() ? ":" : ": ").append(field.value).append("\r\n");
    }
    wire.append("\r\n");
    return wire;
}

class EngineExchange final : public RoadExchange, public std::enable_shared_from_this<EngineExchange> {
public:
    EngineExchange(EngineRequest request, ExchangeListener& listener)
        : request_(std::move(request)), listener_(&listener), key_(poolKey(*request_.target)) {}

    void start() {
        if (auto pooled = pool().take(key_)) {
            connection_ = std::move(pooled);
            return send();
        }
        connectFresh();
    }

    bool readsRequestBody() const override { return attempt_.writing || attempt_.bodyHeld; }

    void abandon() override {
        listener_ = nullptr;
        if (lookupTimer_) lookupTimer_->cancel();
        if (race_) abandonDial(*std::exchange(race_, nullptr));
        if (attempt_.continueTimer) attempt_.continueTimer->cancel();
        dropConnection();
    }

private:
    enum class Phase { connecting, head, body, over };

    // --- connecting -------------------------------------------------------

    // The time to connect covers the lookup and every address tried.
    void connectFresh() {
        phase_ = Phase::connecting;
        const auto deadline = Clock::now() + kConnectLimit;
        if (auto addresses = directAddresses(request_.target->hostname()); !addresses.empty()) {
            return dial(addresses, deadline);
        }
        if (!lookupTimer_) lookupTimer_ = std::make_unique<asio::steady_timer>(loop::context());
        lookupTimer_->expires_at(deadline);
        lookupTimer_->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (auto self = weak.lock(); self && !ec && self->phase_ == Phase::connecting && !self->race_) {
                self->fail(lookupFailed(self->request_.target->hostname(), "i/o timeout", Error::Kind::timeout));
            }
        });
        lookUp(request_.target->hostname(), [weak = weak_from_this(), deadline](Result<Addresses> found) {
            auto self = weak.lock();
            if (!self || !self->listener_ || self->phase_ != Phase::connecting) return;
            self->lookupTimer_->cancel();
            if (!found) return void(self->fail(found.error()));
            self->dial(*found, deadline);
        });
    }

    void dial(const Addresses& addresses, Clock::time_point deadline) {
        race_ = dialRace(addresses, *portNumber(*request_.target), deadline, dialTarget(*request_.target),
                         [weak = weak_from_this()](Result<Dialled> dialled) {
                             if (auto self = weak.lock(); self && self->listener_) self->connected(std::move(dialled));
                         });
    }

    void connected(Result<Dialled> dialled) {
        race_.reset();
        if (!dialled) return void(fail(dialled.error()));
        connection_ = std::make_shared<Connection>(key_, std::move(*dialled));
        if (auto ready = prepare(connection_->socket); !ready) {
            Error cause("dial tcp " + endpointText(connection_->peer) + ": " + ready.error().text());
            dropConnection();
            fail(std::move(cause));
            return;
        }
        send();
    }

    // A connected socket as the engine uses it: writes that never block the
    // loop, no delay for small writes, and keep-alive probes. A socket that
    // refuses any of these is not used.
    static Status prepare(tcp::socket& socket) {
        asio::error_code ec;
        socket.non_blocking(true, ec);
        if (!ec) socket.set_option(tcp::no_delay(true), ec);
        if (ec) return Error(errorWords(ec));
        return platform::keepAlive(static_cast<platform::NativeSocket>(socket.native_handle()), kKeepAliveSeconds);
    }

    // --- sending ----------------------------------------------------------

    // Every attempt starts from nothing: what an earlier one on another
    // connection left pending (a write, the wait for a go-ahead) is dropped
    // with it.
    void send() {
        phase_ = Phase::head;
        attempt_ = Attempt(request_.expectContinue, request_.headRequest);

        listener_->sending();
        if (!listener_) return;
        write(request_.head, attempt_.bodyHeld ? std::string_view() : request_.body, attempt_.bodyHeld);
        awaitAnswer();
    }

    // Writes what the socket takes at once (head and body in one system call),
    // the rest as it drains. A request written whole at once is done before
    // its answer can come; a failure shows from the loop, like any other.
    void write(std::string_view first, std::string_view second, bool headOnly) {
        asio::error_code ec;
        std::size_t n = connection_->socket.write_some(
            std::array<asio::const_buffer, 2>{asio::buffer(first.data(), first.size()), asio::buffer(second.data(), second.size())},
            ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            // Reported from the loop, as a failure of the asynchronous write would be.
            attempt_.writing = true;
            loop::later([self = shared_from_this(), connection = connection_, ec, headOnly] {
                if (!self->listener_ || connection != self->connection_) return;
                self->written(ec, 0, headOnly);
            });
            return;
        }
        if (ec) n = 0;
        attempt_.bytesWritten += n;
        if (n == first.size() + second.size()) return writtenWhole(headOnly);
        if (n >= first.size()) {
            second.remove_prefix(n - first.size());
            first = {};
        } else {
            first.remove_prefix(n);
        }
        attempt_.writing = true;
        asio::async_write(
            connection_->socket,
            std::array<asio::const_buffer, 2>{asio::buffer(first.data(), first.size()), asio::buffer(second.data(), second.size())},
            [self = shared_from_this(), connection = connection_, headOnly](const asio::error_code& ec, std::size_t n) {
                if (!self->listener_ || connection != self->connection_) return;
                self->written(ec, n, headOnly);
            });
    }

    void written(const asio::error_code& ec, std::size_t n, bool headOnly) {
        attempt_.writing = false;
        attempt_.bytesWritten += n;
        if (ec) {
            attempt_.writeFailed = true;
            // A connection that fails before its answer fails the exchange
            // (or sends it again); one whose answer has begun reads on.
            if (phase_ == Phase::head && attempt_.answerBytes == 0) {
                return noAnswer(Error("write tcp " + endpointText(connection_->peer) + ": " + errorWords(ec)));
            }
            return;
        }
        writtenWhole(headOnly);
    }

    void writtenWhole(bool headOnly) {
        if (headOnly && attempt_.bodyHeld && phase_ == Phase::head) {
            if (attempt_.goAhead) return sendHeldBody();
            if (!attempt_.continueTimer) attempt_.continueTimer = std::make_unique<asio::steady_timer>(loop::context());
            attempt_.continueTimer->expires_after(kContinueWait);
            attempt_.continueTimer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
                if (auto self = weak.lock(); self && !ec && self->listener_) self->sendHeldBody();
            });
        }
    }

    // The body of an "Expect: 100-continue" request goes once the peer said
    // so or a second has passed; never once the final answer has begun.
    void sendHeldBody() {
        if (!attempt_.bodyHeld || phase_ != Phase::head) return;
        if (attempt_.writing) {
            attempt_.goAhead = true;  // the head is still going out
            return;
        }
        attempt_.bodyHeld = false;
        if (attempt_.continueTimer) attempt_.continueTimer->cancel();
        write(request_.body, {}, false);
    }

    // --- reading ----------------------------------------------------------

    void awaitAnswer() {
        connection_->socket.async_wait(tcp::socket::wait_read,
                                       [self = shared_from_this(), connection = connection_](const asio::error_code& ec) {
                                           if (!self->listener_ || connection != self->connection_) return;
                                           self->readable(ec);
                                       });
    }

    void readable(const asio::error_code& waited) {
        if (waited) return readFailed(waited);
        // Each read is taken apart before the next, so a connection waiting
        // for its answer holds no buffer of its own.
        std::array<char, kReadSize> buffer;
        for (;;) {
            asio::error_code ec;
            std::size_t n = connection_->socket.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return awaitAnswer();
            if (ec == asio::error::eof) return endOfInput();
            if (ec) return readFailed(ec);
            if (!takeIn(std::string_view(buffer.data(), n)) || !attempt_.wantsMore) return;
            if (n < buffer.size()) return awaitAnswer();
        }
    }

    // Takes in bytes of the answer; false once the exchange is over or the
    // listener wants nothing more read.
    bool takeIn(std::string_view bytes) {
        attempt_.answerBytes += bytes.size();
        AnswerReader& answer = attempt_.answer;
        while (!bytes.empty()) {
            auto step = answer.put(bytes);
            if (!step) return fail(step.error());
            bytes.remove_prefix(step->used);
            switch (step->kind) {
                case AnswerReader::Step::Kind::more:
                    break;
                case AnswerReader::Step::Kind::interimHead:
                    if (answer.status() == 100) sendHeldBody();  // the go-ahead for a held body
                    break;
                case AnswerReader::Step::Kind::finalHead:
                    if (!headDone()) return false;
                    break;
                case AnswerReader::Step::Kind::body:
                    if (!deliver(step->piece)) return false;
                    break;
            }
            if (answer.ended()) return complete(bytes.empty());
        }
        return true;
    }

    bool headDone() {
        if (attempt_.bodyHeld) {
            // The final answer came before the held body went: the peer
            // does not expect it, and the connection is left in doubt.
            attempt_.bodyHeld = false;
            attempt_.bodySkipped = true;
            if (attempt_.continueTimer) attempt_.continueTimer->cancel();
        }
        phase_ = Phase::body;
        if (!listener_->answerHead(attempt_.answer.head(), attempt_.answer.protocol())) {
            if (!listener_) return false;
            return fail(Error("answer refused"));
        }
        return listener_ != nullptr;
    }

    // Hands a piece of the body over. When the listener wants no more, the
    // rest of what is in hand is still looked at: a body that ends there
    // leaves its connection fit for the pool. Otherwise nothing more is read.
    bool deliver(std::string_view piece) {
        if (piece.empty() || !attempt_.wantsMore) return true;
        attempt_.wantsMore = listener_->answerBody(piece) == BodyWanted::more;
        if (!listener_) return false;
        return true;
    }

    // The answer has been read whole.
    bool complete(bool nothingAfter) {
        phase_ = Phase::over;
        if (attempt_.answer.keepAlive() && nothingAfter && !attempt_.writing && !attempt_.writeFailed &&
            !attempt_.bodySkipped) {
            // A second of margin before the peer's announced limit.
            auto announced = attempt_.answer.idleLimit();
            connection_->idleLimit = announced ? *announced - std::chrono::seconds(1) : Clock::duration(kIdleLimit);
            pool().put(std::move(connection_));
        } else {
            dropConnection();
        }
        if (auto* listener = std::exchange(listener_, nullptr)) listener->ended(std::nullopt);
        return false;
    }

    void endOfInput() {
        if (attempt_.answerBytes == 0) return noAnswer(endOfStream());
        if (auto ended = attempt_.answer.closed(); !ended) {
            fail(ended.error());
            return;
        }
        complete(true);
    }

    void readFailed(const asio::error_code& ec) {
        Error cause("read tcp " + endpointText(connection_->peer) + ": " + errorWords(ec));
        if (phase_ == Phase::head && attempt_.answerBytes == 0) return noAnswer(std::move(cause));
        fail(std::move(cause));
    }

    // The connection failed before any byte of the answer came. On a pooled
    // connection that the peer may just have closed, the request goes again
    // on a fresh one where the resend rule allows it.
    void noAnswer(Error cause) {
        if (!connection_->reused) {
            fail(std::move(cause));
            return;
        }
        FailedAttempt attempt;
        attempt.reusedConnection = true;
        attempt.requestBytesWritten = attempt_.bytesWritten > 0;
        if (!mayResend(request_.method, *request_.headers, attempt)) {
            fail(serverClosedIdleConnection());
            return;
        }
        dropConnection();
        connectFresh();
    }

    bool fail(Error cause) {
        phase_ = Phase::over;
        dropConnection();
        if (attempt_.continueTimer) attempt_.continueTimer->cancel();
        if (auto* listener = std::exchange(listener_, nullptr)) listener->ended(std::move(cause));
        return false;
    }

    void dropConnection() {
        if (!connection_) return;
        connection_->close();
        connection_.reset();
    }

    EngineRequest request_;
    ExchangeListener* listener_;
    const std::string key_;
    std::shared_ptr<Connection> connection_;
    Phase phase_ = Phase::connecting;

    std::unique_ptr<asio::steady_timer> lookupTimer_;
    std::shared_ptr<DialRace> race_;  // while connecting to the host's addresses

    // What one attempt at the request on one connection knows. A request sent
    // again on a fresh connection gets a fresh one, its timer with it.
    struct Attempt {
        Attempt() = default;
        Attempt(bool holdBody, bool headRequest) : bodyHeld(holdBody), answer(headRequest) {}

        bool writing = false;
        bool writeFailed = false;
        std::size_t bytesWritten = 0;
        bool bodyHeld = false;     // waiting for a 100 before sending the body
        bool goAhead = false;      // the 100 came while the head was still going out
        bool bodySkipped = false;  // the final answer came before the held body went
        std::unique_ptr<asio::steady_timer> continueTimer;

        AnswerReader answer;
        std::size_t answerBytes = 0;  // as read off the socket
        bool wantsMore = true;        // the listener wants more of the body
    };
    Attempt attempt_;
};

std::shared_ptr<RoadExchange> engineSend(EngineRequest request, ExchangeListener& listener) {
    auto exchange = std::make_shared<EngineExchange>(std::move(request), listener);
    exchange->start();
    return exchange;
}

}  // namespace qv::http
