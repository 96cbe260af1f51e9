#include "internal/http/client.h"

#include "internal/http/detail/answer_head.h"
#include "internal/http/detail/answer_reader.h"
#include "internal/http/detail/engine.h"
#include "internal/http/detail/failure.h"
#include "internal/http/detail/forward_head.h"
#include "internal/http/detail/gzip.h"
#include "internal/http/detail/redirect.h"
#include "internal/http/detail/resend.h"
#include "internal/loop/curl_multi.h"
#include "internal/loop/easy_handles.h"
#include "internal/loop/loop.h"
#include "internal/net/curl_cause.h"
#include "internal/net/fields.h"
#include "internal/platform/platform.h"
#include "internal/text/quote.h"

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
// Largest buffer reserved up front from an announced Content-Length; a larger
// body grows as it arrives, so a wrong announcement costs nothing.
constexpr std::uint64_t kLargestReservation = 64 << 20;

bool isTls(const url::Url& target) { return target.scheme == "https"; }

// A limit as an error text names it: "60s", "200ms".
std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
    return std::to_string(limit.count()) + "ms";
}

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

}  // namespace

// One call: the requests of its redirect chain, each either an exchange on the
// client's own engine (plain http without a proxy, to a host it reaches by
// itself) or a curl transfer on an easy handle of the client's; the choice
// is made anew for every request of the chain. A call owns itself from its
// start until it finishes: curl knows it only by a plain pointer.
class Client::Transfer final : public loop::CurlTransfer,
                               public EngineListener,
                               public std::enable_shared_from_this<Transfer> {
public:
    Transfer(Client& client, Request request, std::function<void(Exchange)> done)
        : client_(client),
          chain_(request.method.empty() ? "GET" : std::move(request.method), std::move(request.target),
                 std::move(request.headers)),
          body_(std::move(request.body)),
          enoughBody_(std::move(request.enoughBody)),
          answerLimit_(request.answerLimit),
          done_(std::move(done)) {
        errorBuffer_[0] = '\0';
    }

    ~Transfer() {
        curl_slist_free_all(headerList_);
    }

    // Sends the first request.
    void begin() {
        self_ = shared_from_this();
        start();
    }

    void transferDone(CURLcode result) override {
        if (!step_ && result == CURLE_ABORTED_BY_CALLBACK && resendGuard_.refused()) {
            return requestEnded(serverClosedIdleConnection());
        }
        if (result == CURLE_OK) return requestEnded(std::nullopt);
        requestEnded(net::curlCause(result, errorBuffer_));
    }

    // The engine's exchange of the current request.
    void sending() override {
        if (answerLimit_) watchAnswer();
    }

    bool answerHead(net::HeadReader& head, AnswerProtocol protocol) override { return decideOnAnswer(head, protocol); }

    bool answerBody(std::string_view piece) override {
        if (takeBody(piece)) return true;
        if (bodyCause_) endSoon();
        return false;
    }

    void ended(std::optional<Error> cause) override { requestEnded(std::move(cause)); }

private:
    // The current request is over, by either road: its answer has ended
    // (with cause, when its body failed), or it failed before the answer.
    void requestEnded(std::optional<Error> cause) {
        if (refusal_) return finish(refused(std::move(*refusal_)));
        if (!step_) return finish(failure(cause ? std::move(*cause) : malformedResponse()));
        if (step_->kind == RedirectStep::Kind::follow) {
            // The body of a redirect is of no use; a failure while it came
            // does not keep the chain from going on.
            if (!step_->keepsBody) body_.clear();
            releaseHandle();
            return start();
        }
        finish(answer(std::move(cause)));
    }

    // The call's answer, once its body has ended (with cause, when it failed)
    // or the caller has had enough of it.
    Exchange answer(std::optional<Error> cause) {
        Exchange exchange;
        exchange.response.status = status_;
        exchange.response.headers = std::move(answerFields_);
        // How the body went on after the caller had enough is of no concern.
        if (!hadEnough_ && !bodyCause_) {
            if (cause) {
                bodyCause_ = std::move(*cause);
            } else if (gunzip_) {
                if (auto ended = gunzip_->finish(); !ended) bodyCause_ = ended.error();
            }
        }
        if (bodyCause_) {
            exchange.outcome = Exchange::Outcome::bodyFailed;
            exchange.error = std::move(*bodyCause_);
        }
        exchange.response.body = std::move(received_);
        return exchange;
    }

    // Sends the chain's current request.
    void start() {
        const url::Url& target = chain_.url();
        if (target.scheme != "http" && target.scheme != "https") {
            return failSoon("unsupported protocol scheme " + text::quote(target.scheme));
        }
        auto head = requestHead(chain_.method(), target, chain_.headers(), body_.size());
        if (!head) return failSoon(head.error().text());
        auto proxy = net::proxyFor(client_.settings_.proxies, target);
        if (!proxy) return failSoon(proxy.error().text());
        const bool onEngine = !*proxy && engineReaches(target);
        std::optional<net::CurlProxy> curlProxy;
        if (!onEngine) {
            auto picked = net::curlProxyFor(*proxy, net::ProxyUse::client);
            if (!picked) return failSoon(picked.error().text());
            curlProxy = std::move(*picked);
        }
        bool tls = isTls(target) || (curlProxy && curlProxy->type == CURLPROXY_HTTPS);
        if (tls && client_.settings_.trust.noRoots) return failSoon(net::kNoRootsText);

        step_.reset();
        askedGzip_ = head->asksGzip;
        gunzip_.reset();
        bodyCause_.reset();
        if (onEngine) return startOnEngine(*head);

        head_ = net::HeadReader();
        resendGuard_ = ResendGuard();
        connectedAt_.reset();
        errorBuffer_[0] = '\0';

        easy_ = loop::EasyHandle::pooled();
        if (!easy_ || !client_.share_) return failSoon("out of memory");
        if (!configure(*curlProxy, tls, *head)) return failSoon("out of memory");
        startedAt_ = std::chrono::steady_clock::now();
        if (auto started = easy_.start(this); !started) return failSoon(started.error().text());
        if (tls) watchHandshake();
    }

    void startOnEngine(const RequestHead& head) {
        const std::string& method = chain_.method();
        EngineRequest request;
        request.target = chain_.url();
        request.head = wireHead(method, request.target, head);
        // As curl: HEAD sends no body, and only a body waits for a 100.
        request.headRequest = method == "HEAD";
        if (!request.headRequest) request.body = body_;
        request.expectContinue =
            !request.body.empty() && net::hasToken(net::fieldValue(chain_.headers(), "Expect"), "100-continue");
        request.method = method;
        request.headers = &chain_.headers();
        exchange_ = engineSend(std::move(request), *this);
    }

    // false when memory ran out.
    bool configure(const net::CurlProxy& proxy, bool tls, const RequestHead& head) {
        CURL* e = easy_.get();
        const std::string& method = chain_.method();
        net::applyCommonOptions(e, chain_.url(), client_.settings_.trust, proxy, kKeepAliveSeconds, errorBuffer_);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_SHARE, client_.share_);

        // A TLS connection gets 30 s to connect and 10 s for its handshake,
        // timed by watchHandshake; curl's own limit covers both at once and is
        // only the backstop there.
        auto connectLimit = std::chrono::milliseconds(tls ? kConnectLimit + kHandshakeLimit : kConnectLimit);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
        curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        // Redirects and gzip are the call's own business.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);

        // curl picks the method by the body options; any other is named.
        bool sendsBody = carriesBody(method, body_.size());
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (sendsBody) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        curl_slist_free_all(headerList_);
        headerList_ = curlLines(head);
        if (!headerList_) return false;
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::beforeSend);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        return true;
    }

    // Called by curl before every attempt to send the request, also before
    // one it makes again by itself on a fresh connection.
    static int beforeSend(void* selfData, char*, char*, int, int) {
        auto* self = static_cast<Transfer*>(selfData);
        CURL* e = self->easy_.get();
        ResendGuard::Counters counters;
        curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &counters.requestBytes);
        curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &counters.newConnections);
        curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &counters.answerBytes);
        if (!self->resendGuard_.allowAttempt(self->chain_.method(), self->chain_.headers(), counters)) {
            return CURL_PREREQFUNC_ABORT;
        }
        if (isTls(self->chain_.url()) && speaksHttp2(e)) {
            if (auto fits = checkHttp2Fields(self->chain_.headers()); !fits) {
                const RedirectChain& chain = self->chain_;
                self->refusal_ = exchangeError(chain.firstMethod(), chain.url(), fits.error());
                return CURL_PREREQFUNC_ABORT;
            }
        }
        if (self->answerLimit_) self->watchAnswer();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onHeader(char* data, size_t, size_t length, void* selfData) {
        auto* self = static_cast<Transfer*>(selfData);
        if (self->step_) return length;  // trailers
        self->head_.feed(std::string_view(data, length));
        if (!self->head_.malformed().empty()) {
            self->refusal_ = exchangeError(self->chain_.firstMethod(), self->chain_.url(),
                                           Error(self->head_.malformed(), Error::Kind::protocol));
            return 0;
        }
        if (self->head_.complete() && !self->decideOnAnswer(self->head_, answerProtocol(self->easy_.get()))) return 0;
        return length;
    }

    // The final head of the current request is in: follow it, fail the call,
    // or make it the call's answer. false ends the transfer.
    bool decideOnAnswer(net::HeadReader& head, AnswerProtocol protocol) {
        step_ = std::make_unique<RedirectStep>(chain_.onAnswer(head.status(), head.fields()));
        switch (step_->kind) {
            case RedirectStep::Kind::follow:
                return true;
            case RedirectStep::Kind::fail:
                refusal_ = exchangeError(chain_.firstMethod(), step_->failedUrl, Error(step_->cause));
                return false;
            case RedirectStep::Kind::finalAnswer:
                break;
        }
        status_ = head.status();
        announcedLength_ = contentLengthValue(net::fieldValue(head.fields(), "Content-Length"));
        AnswerContext context;
        context.protocol = protocol;
        context.headRequest = chain_.method() == "HEAD";
        context.askedGzip = askedGzip_;
        SettledAnswer settled = settleAnswer(status_, head.takeFields(), context);
        answerFields_ = std::move(settled.fields);
        if (settled.unpackGzip) gunzip_ = std::make_unique<Gunzip>();
        return true;
    }

    static size_t onBody(char* data, size_t, size_t length, void* selfData) {
        auto* self = static_cast<Transfer*>(selfData);
        // A body that cannot be unpacked ends the transfer at once.
        if (!self->takeBody(std::string_view(data, length)) && self->bodyCause_) return 0;
        return length;
    }

    // A piece of the current answer's body; false once no more of it is
    // wanted: the caller has had enough (its answer is then on its way), or
    // the body cannot be unpacked (bodyCause_).
    bool takeBody(std::string_view piece) {
        if (!step_ || step_->kind != RedirectStep::Kind::finalAnswer) return true;
        if (hadEnough_) return false;
        const std::size_t before = received_.size();
        if (gunzip_) {
            if (auto fed = gunzip_->feed(piece, received_); !fed) {
                bodyCause_ = fed.error();
                return false;
            }
        } else {
            keep(piece);
        }
        if (enoughBody_ && enoughBody_(std::string_view(received_).substr(before))) {
            hadEnough_ = true;
            endSoon();
            return false;
        }
        return true;
    }

    void keep(std::string_view piece) {
        if (received_.empty() && announcedLength_ && *announcedLength_ > 0) {
            received_.reserve(static_cast<std::size_t>(std::min(*announcedLength_, kLargestReservation)));
        }
        received_.append(piece);
    }

    // The caller has had enough of the body. curl first takes in the rest of
    // what it has received already: when the body ends there, the transfer is
    // done before this runs and its connection goes back to the pool. A
    // transfer still going on is then taken off curl, which closes its
    // connection rather than pool it half-read.
    void endSoon() {
        loop::later([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->finish(self->answer(std::nullopt));
        });
    }

    // The request is going out (again, when curl sends it once more on a
    // fresh connection): its answer has answerLimit_ from now on.
    void watchAnswer() {
        if (!answerTimer_) answerTimer_ = std::make_unique<asio::steady_timer>(loop::context());
        answerTimer_->expires_after(*answerLimit_);
        answerTimer_->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (auto self = weak.lock(); self && !ec) self->answerOverdue();
        });
    }

    void answerOverdue() {
        if (hadEnough_) return;  // its answer waits on the loop's queue (endSoon)
        std::string limit = limitText(*answerLimit_);
        std::string cause = step_ ? "answer incomplete after " + limit : "no answer within " + limit;
        finish(failure(Error(std::move(cause), Error::Kind::timeout)));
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
            if (auto self = weak.lock(); self && !ec) self->checkHandshake();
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
            if (now - startedAt_ >= kConnectLimit) {
                return finish(failure(dialTimeout(chain_.url())));
            }
        } else {
            if (!connectedAt_) connectedAt_ = now;
            if (now - *connectedAt_ >= kHandshakeLimit) {
                return finish(failure(Error("TLS handshake timeout", Error::Kind::timeout)));
            }
        }
        watchHandshake();
    }

    // A failure of the current request, before its answer: every failure of a
    // call names the first request's method.
    Exchange failure(Error cause) const {
        Exchange exchange;
        exchange.outcome = Exchange::Outcome::exchangeFailed;
        exchange.error = exchangeError(chain_.firstMethod(), chain_.url(), std::move(cause));
        return exchange;
    }

    // A refusal already worded in full (redirect and HTTP/2 refusals name
    // their URL themselves).
    static Exchange refused(Error error) {
        Exchange exchange;
        exchange.outcome = Exchange::Outcome::exchangeFailed;
        exchange.error = std::move(error);
        return exchange;
    }

    // A failure found before curl started: reported from the loop like any other.
    void failSoon(std::string cause) {
        loop::later([self = shared_from_this(), cause = std::move(cause)] { self->finish(self->failure(Error(cause))); });
    }

    void releaseHandle() {
        if (timer_) timer_->cancel();
        if (answerTimer_) answerTimer_->cancel();
        easy_.release();
        if (exchange_) {
            engineAbandon(*exchange_);
            exchange_.reset();
        }
    }

    void finish(Exchange exchange) {
        if (!done_) return;  // the answer went already (enoughBody's, ahead of the end of the body)
        auto keep = std::move(self_);
        releaseHandle();
        auto done = std::exchange(done_, nullptr);
        done(std::move(exchange));
    }

    Client& client_;
    RedirectChain chain_;
    std::string body_;  // the current request's
    std::function<bool(std::string_view)> enoughBody_;
    bool hadEnough_ = false;  // enoughBody_ said so: the rest of the body is not read
    std::optional<std::chrono::milliseconds> answerLimit_;
    std::function<void(Exchange)> done_;
    std::shared_ptr<Transfer> self_;  // set from the call's start until it finishes
    loop::EasyHandle easy_;
    std::shared_ptr<EngineExchange> exchange_;  // the current request's, on the engine
    curl_slist* headerList_ = nullptr;
    ResendGuard resendGuard_;
    net::HeadReader head_;  // curl's lines of the current answer
    // Set once the current request's final head is in; apart, so that a request
    // waiting for its answer does not carry it.
    std::unique_ptr<RedirectStep> step_;
    std::optional<Error> refusal_;       // the call's failure, worded in full
    bool askedGzip_ = false;
    int status_ = 0;
    std::optional<std::uint64_t> announcedLength_;
    net::HeaderFields answerFields_;
    std::unique_ptr<Gunzip> gunzip_;
    std::string received_;
    std::optional<Error> bodyCause_;
    char errorBuffer_[CURL_ERROR_SIZE];
    std::chrono::steady_clock::time_point startedAt_;
    std::optional<std::chrono::steady_clock::time_point> connectedAt_;  // TCP up, as first seen
    std::unique_ptr<asio::steady_timer> timer_;        // the TLS handshake's
    std::unique_ptr<asio::steady_timer> answerTimer_;  // answerLimit_'s
};

Client::Client(const net::NetworkSettings& settings) : settings_(settings) {
    // The pool is the multi handle's: at most this many idle connections in all.
    curl_multi_setopt(loop::CurlMulti::instance().native(), CURLMOPT_MAXCONNECTS, kIdleConnections);
    // Without it (memory ran out), every call that would go through curl fails.
    share_ = curl_share_init();
    if (share_) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Client::~Client() {
    if (share_) curl_share_cleanup(share_);
}

void Client::send(Request request, std::function<void(Exchange)> done) {
    std::make_shared<Transfer>(*this, std::move(request), std::move(done))->begin();
}

Client& processClient() {
    static Client client(net::NetworkSettings::process());
    return client;
}

}  // namespace qv::http
