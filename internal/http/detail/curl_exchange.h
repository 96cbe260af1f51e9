// The client's road for every request that its engine does not take: a curl
// transfer on an easy handle of the process's pool, through the proxy the
// rules picked, over TLS where the URL or the proxy asks for it, with HTTP/2
// where ALPN agrees on it. Its connections keep the same limits as the
// engine's (connection_limits.h); a TLS connection gets its own limit for the
// handshake, apart from the one to connect. Like the engine it knows nothing
// of redirects, gzip or the caller's fields: the call hands it one request at
// a time and hears of the answer through an ExchangeListener (exchange.h).
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/exchange.h"
#include "internal/http/detail/forward_head.h"
#include "internal/net/settings.h"
#include "internal/url/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string_view>

namespace qv::http {

struct CurlRequest {
    const url::Url* target = nullptr;  // http or https; the caller's, alive as long as body
    RequestHead head;               // sent as curlLines(head)
    std::string_view method;        // sent as given
    std::string_view body;          // the caller's, alive until the exchange ends or is abandoned
    std::optional<url::Url> proxy;  // as the proxy rules picked it; none for a direct connection
    // For the resend rule (resend.h) and the fields HTTP/2 does not carry:
    // the caller's, alive as long as body.
    const net::HeaderFields* headers = nullptr;
};

// One client's share of curl: the TLS sessions its connections resume, and
// the trust store they verify against.
class CurlRoad {
public:
    explicit CurlRoad(const net::TrustStore& trust);
    ~CurlRoad();
    CurlRoad(const CurlRoad&) = delete;
    CurlRoad& operator=(const CurlRoad&) = delete;

    // Starts an exchange; the listener must stay alive until ended, or until
    // it abandons the exchange. Fails, with nothing started, when the proxy
    // cannot be used, TLS has no trusted roots, or memory ran out.
    Result<std::shared_ptr<RoadExchange>> send(CurlRequest request, ExchangeListener& listener);

private:
    net::TrustStore trust_;
    CURLSH* share_;  // TLS sessions, resumed across connections
};

}  // namespace qv::http
