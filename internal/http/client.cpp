#include "internal/http/client.h"

#include "internal/http/detail/answer_head.h"
#include "internal/http/detail/answer_reader.h"
#include "internal/http/detail/curl_exchange.h"
#include "internal/http/detail/engine.h"
#include "internal/http/detail/exchange.h"
#include "internal/http/detail/failure.h"
#include "internal/http/detail/forward_head.h"
#include "internal/http/detail/gzip.h"
#include "internal/http/detail/redirect.h"
#include "internal/loop/loop.h"
#include "internal/net/fields.h"
#include "internal/platform/platform.h"
#include "internal/text/quote.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace qv::http {
namespace {

// Largest buffer reserved up front from an announced Content-Length; a larger
// body grows as it arrives, so a wrong announcement costs nothing.
constexpr std::uint64_t kLargestReservation = 64 << 20;

// A limit as an error text names it: "60s", "200ms".
std::string limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
    return std::to_string(limit.count()) + "ms";
}

}  // namespace

// One call: the requests of its redirect chain, one exchange at a time, each
// on one of the client's two roads: its own engine (plain http without a
// proxy, to a host it reaches by itself) or curl; the choice is made anew for
// every request of the chain. The call follows redirects, unpacks gzip, keeps
// the answer limit and words the outcome; the roads only carry requests. A
// call owns itself from its start until it finishes.
class Client::Call final : public ExchangeListener, public std::enable_shared_from_this<Call> {
public:
    Call(Client& client, Request request, std::function<void(Exchange)> done)
        : client_(client),
          chain_(request.method.empty() ? "GET" : std::move(request.method), std::move(request.target),
                 std::move(request.headers)),
          body_(std::move(request.body)),
          enoughBody_(std::move(request.enoughBody)),
          answerLimit_(request.answerLimit),
          done_(std::move(done)) {}

    // Sends the first request.
    void begin() {
        self_ = shared_from_this();
        start();
    }

    // The current request's exchange, on either road.
    void sending() override {
        if (answerLimit_) watchAnswer();
    }

    bool answerHead(net::HeadReader& head, AnswerProtocol protocol) override { return decideOnAnswer(head, protocol); }

    BodyWanted answerBody(std::string_view piece) override {
        if (takeBody(piece)) return BodyWanted::more;
        if (!bodyCause_) return BodyWanted::enough;
        endSoon();
        return BodyWanted::unusable;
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
            releaseExchange();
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

        step_.reset();
        askedGzip_ = head->asksGzip;
        gunzip_.reset();
        bodyCause_.reset();
        if (!*proxy && engineReaches(target)) return startOnEngine(*head);
        startOnCurl(std::move(*proxy), std::move(*head));
    }

    void startOnEngine(const RequestHead& head) {
        const std::string& method = chain_.method();
        EngineRequest request;
        request.target = &chain_.url();
        request.head = wireHead(method, chain_.url(), head);
        // As curl: HEAD sends no body, and only a body waits for a 100.
        request.headRequest = method == "HEAD";
        if (!request.headRequest) request.body = body_;
        request.expectContinue =
            !request.body.empty() && net::hasToken(net::fieldValue(chain_.headers(), "Expect"), "100-continue");
        request.method = method;
        request.headers = &chain_.headers();
        exchange_ = engineSend(std::move(request), *this);
    }

    void startOnCurl(std::optional<url::Url> proxy, RequestHead head) {
        CurlRequest request;
        request.target = &chain_.url();
        request.head = std::move(head);
        request.method = chain_.method();
        request.body = body_;
        request.proxy = std::move(proxy);
        request.headers = &chain_.headers();
        auto sent = client_.curl_->send(std::move(request), *this);
        if (!sent) return failSoon(sent.error().text());
        exchange_ = std::move(*sent);
    }

    // The final head of the current request is in: follow it, fail the call,
    // or make it the call's answer. false ends the exchange.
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
        // Nothing sends the request again once its final answer is in: a
        // large body need not stay beside the answer's.
        if (exchange_ && !exchange_->readsRequestBody()) std::string().swap(body_);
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

    // The body grows to its announced length at once, else by doubling; room
    // for a large body is asked to come in huge pages.
    void keep(std::string_view piece) {
        const std::size_t want = received_.size() + piece.size();
        if (want > received_.capacity()) {
            std::size_t room = std::max(want, 2 * received_.capacity());
            if (received_.empty() && announcedLength_) {
                room = std::max(want, static_cast<std::size_t>(std::min(*announcedLength_, kLargestReservation)));
            }
            received_.reserve(room);
            platform::preferHugePages(received_.data(), received_.capacity());
        }
        received_.append(piece);
    }

    // The caller has had enough of the body. The road first takes in the rest
    // of what it has received already: when the body ends there, the exchange
    // is over before this runs and its connection goes back to the pool. An
    // exchange still going on is then abandoned, which closes its connection
    // rather than pool it half-read.
    void endSoon() {
        loop::later([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->finish(self->answer(std::nullopt));
        });
    }

    // The request is going out (again, when its road sends it once more on a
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

    // A failure of the current request, before its answer: every failure of a
    // call names the first request's method.
    Exchange failure(Error cause) const {
        Exchange exchange;
        exchange.outcome = Exchange::Outcome::exchangeFailed;
        exchange.error = exchangeError(chain_.firstMethod(), chain_.url(), std::move(cause));
        return exchange;
    }

    // A refusal already worded in full (a redirect's refusal names the URL
    // it refuses itself).
    static Exchange refused(Error error) {
        Exchange exchange;
        exchange.outcome = Exchange::Outcome::exchangeFailed;
        exchange.error = std::move(error);
        return exchange;
    }

    // A failure found before the exchange started: reported from the loop like any other.
    void failSoon(std::string cause) {
        loop::later([self = shared_from_this(), cause = std::move(cause)] { self->finish(self->failure(Error(cause))); });
    }

    void releaseExchange() {
        if (answerTimer_) answerTimer_->cancel();
        if (exchange_) {
            exchange_->abandon();
            exchange_.reset();
        }
    }

    void finish(Exchange exchange) {
        if (!done_) return;  // the answer went already (enoughBody's, ahead of the end of the body)
        auto keep = std::move(self_);
        releaseExchange();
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
    std::shared_ptr<Call> self_;  // set from the call's start until it finishes
    std::shared_ptr<RoadExchange> exchange_;  // the current request's
    // Set once the current request's final head is in; apart, so that a request
    // waiting for its answer does not carry it.
    std::unique_ptr<RedirectStep> step_;
    std::optional<Error> refusal_;  // the call's failure, worded in full
    bool askedGzip_ = false;
    int status_ = 0;
    std::optional<std::uint64_t> announcedLength_;
    net::HeaderFields answerFields_;
    std::unique_ptr<Gunzip> gunzip_;
    std::string received_;
    std::optional<Error> bodyCause_;
    std::unique_ptr<asio::steady_timer> answerTimer_;  // answerLimit_'s
};

Client::Client(const net::NetworkSettings& settings)
    : settings_(settings), curl_(std::make_unique<CurlRoad>(settings_.trust)) {}

Client::~Client() = default;

void Client::send(Request request, std::function<void(Exchange)> done) {
    std::make_shared<Call>(*this, std::move(request), std::move(done))->begin();
}

Client& processClient() {
    static Client client(net::NetworkSettings::process());
    return client;
}

}  // namespace qv::http
