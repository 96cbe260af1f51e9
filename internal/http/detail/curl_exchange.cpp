#include "internal/http/detail/curl_exchange.h"

#include "internal/http/detail/answer_reader.h"
#include "internal/http/detail/connection_limits.h"
#include "internal/http/detail/curl_failure.h"
#include "internal/http/detail/failure.h"
#include "internal/http/detail/resend.h"
#include "internal/loop/curl_multi.h"
#include "internal/loop/easy_handles.h"
#include "internal/loop/loop.h"
#include "internal/net/curl_cause.h"
#include "internal/platform/platform.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <string>

namespace qv::http {
namespace {

constexpr auto kHandshakeCheck = std::chrono::seconds(1);
constexpr long kExpectContinueMs = 1000;

bool isTls(const url::Url& target) { return target.scheme == "https"; }

AnswerProtocol answerProtocol(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_2_0) return AnswerProtocol::http2;
    if (version == CURL_HTTP_VERSION_1_0) return AnswerProtocol::http1_0;
    return AnswerProtocol::http1_1;
}

// Whether the connection curl is about to send on agreed on HTTP/2.
bool speaksHttp2(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
        tls->backend == CURLSSLBACKEND_NONE || !tls->internals) {
        return false;
    }
    return platform::negotiatedAlpn(tls->internals) == "h2";
}

// One request on an easy handle. curl knows it only by a plain pointer; its
// owner keeps it alive until it ends or is abandoned.
class CurlExchange final : public RoadExchange,
                           public loop::CurlTransfer,
                           public std::enable_shared_from_this<CurlExchange> {
public:
    CurlExchange(CurlRequest request, ExchangeListener& listener)
        : request_(std::move(request)), listener_(&listener) {
        errorBuffer_[0] = '\0';
    }

    ~CurlExchange() { curl_slist_free_all(headerList_); }

    Status start(const net::CurlProxy& proxy, bool tls, const net::TrustStore& trust, CURLSH* share) {
        easy_ = loop::EasyHandle::pooled();
        if (!easy_ || !share) return Error("out of memory");
        if (!configure(proxy, trust, share, tls)) return Error("out of memory");
        startedAt_ = std::chrono::steady_clock::now();
        if (auto started = easy_.start(this); !started) return started.error();
        if (tls) watchHandshake();
        return {};
    }

    bool readsRequestBody() const override {
        curl_off_t sent = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
        return static_cast<std::size_t>(sent) < request_.body.size();
    }

    void abandon() override {
        listener_ = nullptr;
        if (timer_) timer_->cancel();
        easy_.release();
    }

    void transferDone(CURLcode result) override {
        auto keep = shared_from_this();  // its listener may let go of it
        if (failure_) return end(std::move(failure_));
        if (!headDone_ && result == CURLE_ABORTED_BY_CALLBACK && resendGuard_.refused()) {
            return end(serverClosedIdleConnection());
        }
        if (result == CURLE_OK) return end(std::nullopt);
        end(failure(result));
    }

private:
    // false when memory ran out.
    bool configure(const net::CurlProxy& proxy, const net::TrustStore& trust, CURLSH* share, bool tls) {
        CURL* e = easy_.get();
        const std::string_view method = request_.method;
        net::applyCommonOptions(e, *request_.target, trust, proxy, kKeepAliveSeconds, errorBuffer_);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_SHARE, share);

        // A TLS connection gets 30 s to connect and 10 s for its handshake,
        // timed by watchHandshake; curl's own limit covers both at once and is
        // only the backstop there.
        auto connectLimit = std::chrono::milliseconds(tls ? kConnectLimit + kHandshakeLimit : kConnectLimit);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleLimit.count()));
        curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // An answer that is no HTTP at all then comes as a body without a
        // head, and its first line can be shown as the engine shows it.
        curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 1L);

        // Redirects and gzip are the call's own business.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

        // curl picks the method by the body options; any other is named.
        const std::string_view body = request_.body;
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (carriesBody(method, body.size())) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
        }

        headerList_ = curlLines(request_.head);
        if (!headerList_) return false;
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CurlExchange::beforeSend);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlExchange::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        return true;
    }

    // Called by curl before every attempt to send the request, also before
    // one it makes again by itself on a fresh connection.
    static int beforeSend(void* selfData, char*, char*, int, int) {
        auto* self = static_cast<CurlExchange*>(selfData);
        CURL* e = self->easy_.get();
        const CurlRequest& request = self->request_;
        ResendGuard::Counters counters;
        curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &counters.requestBytes);
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &counters.newConnections);
        curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &counters.answerBytes);
        if (!self->resendGuard_.allowAttempt(request.method, *request.headers, counters)) {
            return CURL_PREREQFUNC_ABORT;
        }
        if (isTls(*request.target) && speaksHttp2(e)) {
            if (auto fits = checkHttp2Fields(*request.headers); !fits) {
                self->failure_ = fits.error();
                return CURL_PREREQFUNC_ABORT;
            }
        }
        self->listener_->sending();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onHeader(char* data, size_t, size_t length, void* selfData) {
        auto* self = static_cast<CurlExchange*>(selfData);
        if (self->headDone_) return length;  // trailers
        self->head_.feed(std::string_view(data, length));
        if (!self->head_.malformed().empty()) {
            self->failure_ = Error(self->head_.malformed(), Error::Kind::protocol);
            return 0;
        }
        if (self->head_.complete()) {
            self->headDone_ = true;
            self->chunkedBody_ = chunkedBody(self->head_.fields());
            if (!self->listener_->answerHead(self->head_, answerProtocol(self->easy_.get()))) return 0;
        }
        return length;
    }

    static size_t onBody(char* data, size_t, size_t length, void* selfData) {
        auto* self = static_cast<CurlExchange*>(selfData);
        if (!self->headDone_) {
            std::string_view answer(data, length);
            self->failure_ = malformedResponse(net::withoutLineEnd(answer.substr(0, answer.find('\n'))));
            return 0;
        }
        // A body that cannot be used ends the transfer at once; one the
        // caller has had enough of is still taken in as far as curl has it.
        if (self->listener_->answerBody(std::string_view(data, length)) == BodyWanted::unusable) return 0;
        return length;
    }

    Error failure(CURLcode result) {
        CURL* e = easy_.get();
        CurlFailure facts{.code = result, .detail = errorBuffer_};
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &facts.osError);
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        facts.requestSent = pretransfer > 0;
        facts.statusLineSeen = head_.status() != 0;
        facts.chunkedBody = chunkedBody_;
        return curlFailure(facts, *request_.target);
    }

    void end(std::optional<Error> cause) {
        if (auto* listener = std::exchange(listener_, nullptr)) listener->ended(std::move(cause));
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
        timer_->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (auto self = weak.lock(); self && !ec && self->listener_) self->checkHandshake();
        });
    }

    void checkHandshake() {
        curl_off_t pretransfer = 0, appConnect = 0;
        long peerPort = 0;
        CURL* e = easy_.get();
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &appConnect);
        curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &peerPort);
        if (pretransfer > 0 || appConnect > 0) return;  // connected, or a reused connection
        auto now = std::chrono::steady_clock::now();
        if (peerPort == 0) {
            if (now - startedAt_ >= kConnectLimit) return end(dialTimeout(dialTarget(*request_.target)));
        } else {
            if (!connectedAt_) connectedAt_ = now;
            if (now - *connectedAt_ >= kHandshakeLimit) {
                return end(Error("TLS handshake timeout", Error::Kind::timeout));
            }
        }
        watchHandshake();
    }

    CurlRequest request_;
    ExchangeListener* listener_;
    loop::EasyHandle easy_;
    curl_slist* headerList_ = nullptr;
    ResendGuard resendGuard_;
    net::HeadReader head_;           // curl's lines of the answer
    bool headDone_ = false;          // the final head is in: what follows are trailers
    bool chunkedBody_ = false;       // its body comes in chunks
    std::optional<Error> failure_;   // found in a callback, ahead of curl's own word for it
    char errorBuffer_[CURL_ERROR_SIZE];
    std::chrono::steady_clock::time_point startedAt_;
    std::optional<std::chrono::steady_clock::time_point> connectedAt_;  // TCP up, as first seen
    std::unique_ptr<asio::steady_timer> timer_;  // the TLS handshake's
};

}  // namespace

CurlRoad::CurlRoad(const net::TrustStore& trust) : trust_(trust) {
    // The pool is the multi handle's: at most this many idle connections in all.
    curl_multi_setopt(loop::CurlMulti::instance().native(), CURLMOPT_MAXCONNECTS,
                      static_cast<long>(kIdleConnections));
    // Without it (memory ran out), every request that would go through curl fails.
    share_ = curl_share_init();
    if (share_) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlRoad::~CurlRoad() {
    if (share_) curl_share_cleanup(share_);
}

Result<std::shared_ptr<RoadExchange>> CurlRoad::send(CurlRequest request, ExchangeListener& listener) {
    auto proxy = net::curlProxyFor(request.proxy, net::ProxyUse::client);
    if (!proxy) return proxy.error();
    bool tls = isTls(*request.target) || proxy->type == CURLPROXY_HTTPS;
    if (tls && trust_.noRoots) return Error(net::kNoRootsText);
    auto exchange = std::make_shared<CurlExchange>(std::move(request), listener);
    if (auto started = exchange->start(*proxy, tls, trust_, share_); !started) return started.error();
    return std::shared_ptr<RoadExchange>(std::move(exchange));
}

}  // namespace qv::http
