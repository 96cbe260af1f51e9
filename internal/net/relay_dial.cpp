#include "internal/net/relay_dial.h"

#include "internal/loop/curl_multi.h"
#include "internal/loop/easy_handles.h"
#include "internal/loop/loop.h"
#include "internal/net/curl_cause.h"
#include "internal/net/head.h"

namespace qv::net {
namespace {

// The platform's usual first keep-alive probe for the relay connection.
constexpr long kKeepAliveSeconds = 15;

// An established connect-only connection. The easy handle stays on the multi
// handle for the connection's whole life: taking it off would detach the
// connection from it.
struct StreamState {
    loop::EasyHandle easy;
    std::shared_ptr<loop::BorrowedSocket> socket;
    bool closed = false;
    // No TLS on the connection, neither to the relay nor to a proxy: what
    // the socket shows is all there is to read.
    bool plain = false;
    // The last read took less than it could, on a plain connection: the
    // socket had nothing more, and the next read waits before it asks.
    bool drained = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::span<std::uint8_t> readInto;
    std::function<void(Result<std::size_t>)> readDone;

    std::span<const std::uint8_t> writeData;
    std::size_t written = 0;
    std::function<void(Status)> writeDone;

    Error failure(CURLcode code) const { return curlCause(code, errorBuffer); }
};

// Completes the pending read or write whose handler slot holds.
template <class Done, class Outcome>
void complete(Done& slot, Outcome outcome) {
    loop::later([done = std::exchange(slot, nullptr), outcome = std::move(outcome)]() mutable {
        done(std::move(outcome));
    });
}

// A wait for the socket that fails ends the read or write it was for with the
// system's reason. A wait that was only cancelled (the event loop ends the
// waits on a socket when curl stops watching it) is tried again, and once the
// stream is closed, the next try reports that.
bool waitFailed(const std::shared_ptr<StreamState>& s, const asio::error_code& ec) {
    return ec && ec != asio::error::operation_aborted && !s->closed;
}

void tryRead(const std::shared_ptr<StreamState>& s);

// A wait re-arms the socket's watch, which reports bytes that are there
// already at once: nothing that came in before it is missed.
void readOnceReadable(const std::shared_ptr<StreamState>& s) {
    s->socket->asyncWait(asio::socket_base::wait_read, [s](const asio::error_code& ec) {
        if (waitFailed(s, ec)) return complete(s->readDone, Result<std::size_t>(Error(ec.message())));
        tryRead(s);
    });
}

void tryRead(const std::shared_ptr<StreamState>& s) {
    if (s->closed) return complete(s->readDone, Result<std::size_t>(loop::closedStreamError()));
    std::size_t got = 0;
    s->errorBuffer[0] = '\0';
    // TLS may hold decrypted bytes that the socket no longer shows: the socket
    // is waited on only once curl has nothing more to give.
    CURLcode code = curl_easy_recv(s->easy.get(), s->readInto.data(), s->readInto.size(), &got);
    if (code == CURLE_AGAIN) return readOnceReadable(s);
    if (code != CURLE_OK) return complete(s->readDone, Result<std::size_t>(s->failure(code)));
    if (got == 0) return complete(s->readDone, Result<std::size_t>(endOfStream()));
    s->drained = s->plain && got < s->readInto.size();
    complete(s->readDone, Result<std::size_t>(got));
}

void tryWrite(const std::shared_ptr<StreamState>& s) {
    while (true) {
        if (s->closed) return complete(s->writeDone, Status(loop::closedStreamError()));
        if (s->written == s->writeData.size()) return complete(s->writeDone, Status());
        std::size_t sent = 0;
        s->errorBuffer[0] = '\0';
        CURLcode code = curl_easy_send(s->easy.get(), s->writeData.data() + s->written, s->writeData.size() - s->written, &sent);
        if (code == CURLE_AGAIN) {
            s->socket->asyncWait(asio::socket_base::wait_write, [s](const asio::error_code& ec) {
                if (waitFailed(s, ec)) return complete(s->writeDone, Status(Error(ec.message())));
                tryWrite(s);
            });
            return;
        }
        if (code != CURLE_OK) return complete(s->writeDone, Status(s->failure(code)));
        s->written += sent;
    }
}

class CurlStream final : public loop::ByteStream {
public:
    explicit CurlStream(std::shared_ptr<StreamState> state) : s_(std::move(state)) {}
    ~CurlStream() override { close(); }

    void readSome(std::span<std::uint8_t> into, std::function<void(Result<std::size_t>)> done) override {
        s_->readInto = into;
        s_->readDone = std::move(done);
        if (into.empty()) return complete(s_->readDone, Result<std::size_t>(std::size_t{0}));
        if (std::exchange(s_->drained, false)) return readOnceReadable(s_);
        tryRead(s_);
    }

    void writeAll(std::span<const std::uint8_t> data, std::function<void(Status)> done) override {
        s_->writeData = data;
        s_->written = 0;
        s_->writeDone = std::move(done);
        tryWrite(s_);
    }

    void close() override {
        if (s_->closed) return;
        s_->closed = true;
        // Pending waits end now and report the closed connection. curl then
        // ends the connection itself (a TLS close-notify first, sent without
        // waiting) and closes the socket, which asio has given back.
        s_->socket->giveBack();
        s_->easy.release();
    }

private:
    std::shared_ptr<StreamState> s_;
};

}  // namespace

// A dial owns itself while it is pending: curl knows it only by a plain
// pointer, and the caller holds no more than a DialHandle.
class RelayDial final : public loop::CurlTransfer, public std::enable_shared_from_this<RelayDial> {
public:
    explicit RelayDial(DialDone done) : done_(std::move(done)) {}

    void start(const url::Url& relayUrl, const NetworkSettings& settings) {
        self_ = shared_from_this();
        url::Url target;
        if (relayUrl.scheme == "ws") {
            target.scheme = "http";
        } else if (relayUrl.scheme == "wss") {
            target.scheme = "https";
        } else {
            return failSoon(Error("malformed ws or wss URL"));
        }
        if (target.scheme == "https" && settings.trust.noRoots) return failSoon(Error(kNoRootsText));
        target.host = relayUrl.host;
        auto proxy = relayProxyFor(settings.proxies, relayUrl);
        if (!proxy) return failSoon(proxy.error());
        auto curlProxy = curlProxyFor(*proxy, ProxyUse::relayDial);
        if (!curlProxy) return failSoon(curlProxy.error());
        plain_ = target.scheme == "http" && (!proxy->has_value() || curlProxy->type != CURLPROXY_HTTPS);

        // The connection lives and dies with its handle.
        easy_ = loop::EasyHandle::own();
        if (!easy_) return failSoon(Error("out of memory"));
        CURL* e = easy_.get();
        applyCommonOptions(e, target, settings.trust, *curlProxy, kKeepAliveSeconds, errorBuffer_);
        curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
        // The relay's TLS names no application protocol.
        curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
        if (proxy->has_value()) curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
        // The CONNECT answer's status line: its reason phrase is the error
        // when the proxy refuses the tunnel.
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &RelayDial::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        if (auto started = easy_.start(this); !started) {
            easy_.release();
            return failSoon(started.error());
        }
    }

    void cancel() {
        done_ = nullptr;
        easy_.release();
        self_.reset();
    }

    void transferDone(CURLcode result) override {
        if (result != CURLE_OK) {
            int status = connectAnswer_.status();
            return finish(status != 0 && status != 200 ? Error(connectAnswer_.reason()) : curlCause(result, errorBuffer_));
        }
        curl_socket_t fd = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
            return finish(Error("the connection closed as it was made"));
        }
        auto socket = loop::CurlMulti::instance().borrow(fd);
        if (!socket) return finish(socket.error());
        auto state = std::make_shared<StreamState>();
        state->easy = std::move(easy_);
        state->socket = std::move(*socket);
        state->plain = plain_;
        // The handle outlives this dial: nothing of the dial may stay in it.
        CURL* e = state->easy.get();
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, state->errorBuffer);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
        finish(std::unique_ptr<loop::ByteStream>(std::make_unique<CurlStream>(std::move(state))));
    }

private:
    static size_t onHeader(char* data, size_t, size_t length, void* self) {
        static_cast<RelayDial*>(self)->connectAnswer_.feed(std::string_view(data, length));
        return length;
    }

    // Ends the dial: whatever it connected goes unless the outcome took it.
    void finish(Result<std::unique_ptr<loop::ByteStream>> outcome) {
        auto keep = std::move(self_);
        easy_.release();
        if (auto done = std::move(done_)) done(std::move(outcome));
    }

    // A failure found before curl started: reported from the loop like any
    // other, unless the dial is cancelled meanwhile.
    void failSoon(Error error) {
        loop::later([self = shared_from_this(), error = std::move(error)]() mutable {
            if (self->self_) self->finish(std::move(error));
        });
    }

    DialDone done_;
    std::shared_ptr<RelayDial> self_;  // set while the dial is pending
    loop::EasyHandle easy_;
    HeadReader connectAnswer_;
    bool plain_ = false;  // no TLS to the relay, nor to a proxy on the way
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

void DialHandle::cancel() {
    if (auto dial = dial_.lock()) dial->cancel();
}

DialHandle dialRelay(const url::Url& relayUrl, DialDone done) {
    return dialRelay(relayUrl, NetworkSettings::process(), std::move(done));
}

DialHandle dialRelay(const url::Url& relayUrl, const NetworkSettings& settings, DialDone done) {
    auto dial = std::make_shared<RelayDial>(std::move(done));
    dial->start(relayUrl, settings);
    return DialHandle(dial);
}

}  // namespace qv::net
