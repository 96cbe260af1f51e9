// The process-wide HTTP client: one call at a time per request, any number at
// once, all on the event loop. It keeps connections alive between requests,
// verifies TLS against the trust store, offers HTTP/2 by ALPN over TLS, and
// picks proxies by the proxy rules. Plain-http requests that no proxy applies
// to go over its own HTTP/1.1 engine, all others through curl, with the same
// bytes on the wire and the same rules. It writes the request head by the
// forwarding rules (forward_head.h), follows redirects (redirect.h), unpacks
// the gzip it asked for itself (answer_head.h), sends a request again only
// where resend.h allows it, and keeps no cookies.
#pragma once

#include "internal/errors/error.h"
#include "internal/net/head.h"
#include "internal/net/settings.h"
#include "internal/url/url.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

class CurlRoad;

struct Request {
    std::string method = "GET";  // sent as given; "" counts as GET
    url::Url target;             // http or https; never handed to curl as the caller wrote it
    net::HeaderFields headers;   // the request's own fields, one per canonical name; see requestHead
    std::string body;            // sent with its length when not empty
    // For a caller that needs only the front of the answer's body (model
    // discovery); forwarding leaves it unset and gets the whole body. It sees
    // every piece of the body as it arrives (unpacked) and says true once the
    // body so far is all it needs: the call is then answered with that much,
    // and the rest is not read. A connection left half-read is closed, never
    // pooled; one whose body ended with that piece anyway is kept.
    std::function<bool(std::string_view piece)> enoughBody;
    // The longest wait, from the moment the request goes out (its connection
    // and TLS handshake already up), until its answer is complete: the whole
    // body, or as much as enoughBody wants. Each request of a redirect chain
    // gets the wait anew. Unset, as for forwarding: no limit.
    std::optional<std::chrono::milliseconds> answerLimit;
};

struct Response {
    int status = 0;
    net::HeaderFields headers;  // the final head's fields, canonical, in the order received (see settleAnswer)
    std::string body;           // the whole body (as far as it came, when reading it failed; as far as enoughBody wanted)
};

struct Exchange {
    enum class Outcome {
        answered,        // status, head and whole body
        exchangeFailed,  // no answer head, or no complete answer within answerLimit: `Method "URL": cause`
        bodyFailed,      // the head arrived, the body did not end well: the bare cause
    };
    Outcome outcome = Outcome::answered;
    Response response;
    std::optional<Error> error;  // set unless answered

    bool answered() const { return outcome == Outcome::answered; }
};

class Client {
public:
    explicit Client(const net::NetworkSettings& settings);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request, following its redirects, and calls done on the loop
    // with the outcome of the call, exactly once. There is no time limit on
    // the whole call but the request's answerLimit. Every failure names the
    // first request's method.
    void send(Request request, std::function<void(Exchange)> done);

private:
    class Call;
    friend class Call;

    net::NetworkSettings settings_;
    std::unique_ptr<CurlRoad> curl_;
};

// The one client of the process, with the process's network settings.
Client& processClient();

}  // namespace qv::http
