#include "internal/http/client.h"

#include "internal/http/failure.h"
#include "internal/loop/curl_multi.h"
#include "internal/loop/loop.h"
#include "internal/text/quote.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace qv::http {
namespace {

// Settings of the client's connections.
constexpr auto kConnectLimit = std::chrono::seconds(30);  // name resolution and TCP connect
constexpr auto kHandshakeLimit = std::chrono::seconds(10);  // TLS, after the TCP connect
constexpr auto kHandshakeCheck = std::chrono::seconds(1);
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kIdleConnections = 100;
constexpr long kExpectContinueMs = 1000;
constexpr std::size_t kIdleHandles = 16;
// Largest buffer reserved up front from an announced Content-Length; a larger
// body grows as it arrives, so a wrong announcement costs nothing.
constexpr curl_off_t kLargestReservation = 64 << 20;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

const HeaderField* findHeader(const HeaderFields& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (equalsIgnoringCase(h.name, name)) return &h;
    }
    return nullptr;
}

}  // namespace

class Client::Transfer final : public loop::CurlTransfer {
public:
    Transfer(Client& client, Request request, std::function<void(Exchange)> done)
        : client_(client), request_(std::move(request)), done_(std::move(done)) {
        if (request_.method.empty()) request_.method = "GET";
        errorBuffer_[0] = '\0';
    }

    ~Transfer() {
        curl_slist_free_all(headerList_);
    }

    void start() {
        const url::Url& target = request_.target;
        if (target.scheme != "http" && target.scheme != "https") {
            return failSoon("unsupported protocol scheme " + text::quote(target.scheme));
        }
        auto proxy = proxyFor(client_.settings_.proxies, target);
        if (!proxy) return failSoon(proxy.error().text());
        auto curlProxy = curlProxyFor(*proxy, ProxyUse::client);
        if (!curlProxy) return failSoon(curlProxy.error().text());
        bool tls = target.scheme == "https" || curlProxy->type == CURLPROXY_HTTPS;

        easy_ = client_.takeHandle();
        configure(*curlProxy, tls);
        startedAt_ = std::chrono::steady_clock::now();
        if (auto added = loop::CurlMulti::instance().add(easy_, this); !added) return failSoon(added.error().text());
        if (tls) watchHandshake();
    }

    void transferDone(CURLcode result) override {
        Exchange exchange;
        if (head_.complete()) {
            exchange.response.status = head_.status();
            exchange.response.headers = head_.takeFields();
            exchange.response.body = std::move(body_);
            if (result != CURLE_OK) {
                exchange.outcome = Exchange::Outcome::bodyFailed;
                exchange.error = Error(curlCause(result, errorBuffer_));
            }
        } else {
            std::string cause = result == CURLE_OK ? "malformed HTTP response" : curlCause(result, errorBuffer_);
            exchange = failure(cause);
        }
        finish(std::move(exchange));
    }

private:
    void configure(const CurlProxy& proxy, bool tls) {
        CURL* e = easy_;
        const Request& r = request_;
        curlUrl_ = curlTarget(r.target);
        curl_easy_setopt(e, CURLOPT_URL, curlUrl_.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(e, CURLOPT_SHARE, client_.share_);

        // A TLS connection gets 30 s to connect and 10 s for its handshake,
        // timed by watchHandshake; curl's own limit covers both at once and is
        // only the backstop there.
        auto connectLimit = std::chrono::milliseconds(tls ? kConnectLimit + kHandshakeLimit : kConnectLimit);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
        applyKeepAlive(e, kKeepAliveSeconds);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
        curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        applyTrust(e, client_.settings_.trust);
        applyProxy(e, proxy);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        applyProxyHeaders(e);

        // Answers are handed over as received: no redirects followed, nothing
        // unpacked.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

        curl_easy_setopt(e, CURLOPT_USERAGENT, kDefaultUserAgent);
        if (r.target.hasUser && !hasValue("Authorization")) {
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(e, CURLOPT_USERNAME, r.target.username.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, r.target.password.c_str());
        }

        bool sendsBody = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
        if (r.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (sendsBody) {
            // An empty body of these methods still goes with "Content-Length: 0".
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
            if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        } else if (r.method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }

        for (const auto& h : r.headers) {
            // "Name;" is curl's way to send a field with an empty value.
            addHeaderLine(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        }
        // Fields curl would add on its own, which the request does not name.
        if (!findHeader(r.headers, "Accept")) addHeaderLine("Accept:");
        if (!findHeader(r.headers, "Expect")) addHeaderLine("Expect:");
        if (sendsBody && !findHeader(r.headers, "Content-Type")) addHeaderLine("Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    }

    bool hasValue(std::string_view name) const {
        const HeaderField* h = findHeader(request_.headers, name);
        return h && !h->value.empty();
    }

    void addHeaderLine(const std::string& line) {
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }

    static size_t onHeader(char* data, size_t, size_t length, void* self) {
        static_cast<Transfer*>(self)->head_.feed(std::string_view(data, length));
        return length;
    }

    static size_t onBody(char* data, size_t, size_t length, void* selfData) {
        auto* self = static_cast<Transfer*>(selfData);
        if (self->body_.empty()) {
            curl_off_t announced = -1;
            curl_easy_getinfo(self->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0) self->body_.reserve(static_cast<std::size_t>(std::min(announced, kLargestReservation)));
        }
        self->body_.append(data, length);
        return length;
    }

    // curl limits the connection phase as a whole; a TLS connection gets 30 s
    // to connect and then 10 s for its handshake. curl shows the peer's port
    // once the TCP connection is up, so a check once a second while the
    // handshake is pending tells the two phases apart.
    void watchHandshake() {
        if (!timer_) timer_ = std::make_unique<asio::steady_timer>(loop::context());
        timer_->expires_after(kHandshakeCheck);
        // A timer that fired just before the transfer ended still runs its
        // handler: it must find out that the transfer is gone.
        timer_->async_wait([alive = std::weak_ptr<Transfer*>(alive_)](const asio::error_code& ec) {
            if (auto self = alive.lock(); self && !ec) (*self)->checkHandshake();
        });
    }

    void checkHandshake() {
        curl_off_t pretransfer = 0, appConnect = 0;
        long peerPort = 0;
        curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &appConnect);
        curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &peerPort);
        if (pretransfer > 0 || appConnect > 0) return;  // connected, or a reused connection
        auto now = std::chrono::steady_clock::now();
        if (peerPort == 0) {
            if (now - startedAt_ >= kConnectLimit) {
                std::string port = request_.target.port().empty() ? "443" : request_.target.port();
                return finish(failure("dial tcp " + request_.target.hostname() + ":" + port + ": i/o timeout"));
            }
        } else {
            if (!connectedAt_) connectedAt_ = now;
            if (now - *connectedAt_ >= kHandshakeLimit) return finish(failure("TLS handshake timeout"));
        }
        watchHandshake();
    }

    Exchange failure(std::string_view cause) const {
        Exchange exchange;
        exchange.outcome = Exchange::Outcome::exchangeFailed;
        exchange.error = exchangeError(request_.method, request_.target, cause);
        return exchange;
    }

    // A failure found before curl started: reported from the loop like any other.
    void failSoon(std::string cause) {
        asio::post(loop::context(), [this, cause = std::move(cause)] { finish(failure(cause)); });
    }

    void finish(Exchange exchange) {
        alive_.reset();
        if (timer_) timer_->cancel();
        if (easy_) {
            loop::CurlMulti::instance().remove(easy_);
            client_.returnHandle(easy_);
        }
        auto done = std::move(done_);
        delete this;
        done(std::move(exchange));
    }

    Client& client_;
    Request request_;
    std::function<void(Exchange)> done_;
    CURL* easy_ = nullptr;
    std::string curlUrl_;
    curl_slist* headerList_ = nullptr;
    HeadReader head_;
    std::string body_;
    char errorBuffer_[CURL_ERROR_SIZE];
    std::chrono::steady_clock::time_point startedAt_;
    std::optional<std::chrono::steady_clock::time_point> connectedAt_;  // TCP up, as first seen
    std::unique_ptr<asio::steady_timer> timer_;
    std::shared_ptr<Transfer*> alive_ = std::make_shared<Transfer*>(this);
};

Client::Client(const NetworkSettings& settings) : settings_(settings) {
    // The pool is the multi handle's: at most this many idle connections in all.
    curl_multi_setopt(loop::CurlMulti::instance().native(), CURLMOPT_MAXCONNECTS, kIdleConnections);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Client::~Client() {
    for (CURL* easy : idleHandles_) curl_easy_cleanup(easy);
    curl_share_cleanup(share_);
}

void Client::send(Request request, std::function<void(Exchange)> done) {
    (new Transfer(*this, std::move(request), std::move(done)))->start();
}

void Client::get(const url::Url& target, std::function<void(Exchange)> done) {
    Request request;
    request.target = target;
    send(std::move(request), std::move(done));
}

CURL* Client::takeHandle() {
    if (idleHandles_.empty()) return curl_easy_init();
    CURL* easy = idleHandles_.back();
    idleHandles_.pop_back();
    return easy;
}

void Client::returnHandle(CURL* easy) {
    if (idleHandles_.size() >= kIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // Forgets every option (and with them every pointer into the finished
    // request); connections stay in the multi handle's pool.
    curl_easy_reset(easy);
    idleHandles_.push_back(easy);
}

Client& processClient() {
    static Client client(NetworkSettings::process());
    return client;
}

}  // namespace qv::http
