// The client's own HTTP/1.1 engine, for plain-http destinations that no proxy
// applies to and whose host is an IP address, "localhost", or a name where
// the build can look names up (resolver.h); every other request goes through
// curl (curl_exchange.h). It writes a request's head and body in one
// write where it can, reads the answer straight off the socket, and keeps
// connections alive in a pool of its own by the same limits as curl's pool
// (connection_limits.h), racing a host's two address families within the time
// to connect (dial_race.h).
//
// The engine knows nothing of redirects, gzip or the caller's fields: the
// call hands it one request at a time as bytes and hears of the answer
// through an ExchangeListener (exchange.h).
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/exchange.h"
#include "internal/http/detail/forward_head.h"
#include "internal/net/head.h"
#include "internal/url/url.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

// Whether the engine can reach target's host by itself: an IP address,
// "localhost" (127.0.0.1, then ::1), or a name when the build can look names
// up.
bool engineReaches(const url::Url& target);

// The request line and head as HTTP/1.1 bytes, ending with the blank line:
// "Name: value" for each field, "Name:" for an empty value. The same bytes as
// curl writes from curlLines(head).
std::string wireHead(std::string_view method, const url::Url& target, const RequestHead& head);

struct EngineRequest {
    const url::Url* target = nullptr;  // http, engineReaches(*target); the caller's, alive as long as body
    std::string head;              // wireHead of the request
    std::string_view body;         // the caller's, alive until the exchange ends or is abandoned
    bool headRequest = false;      // its answer has no body
    bool expectContinue = false;   // the head asks for "100-continue": the body waits for it, 1 s at most
    // For the resend rule (resend.h), when a pooled connection closes before
    // any byte of the answer: the caller's, alive as long as body.
    std::string_view method;
    const net::HeaderFields* headers = nullptr;
};

// Starts an exchange; the listener must stay alive until ended, or until it
// abandons the exchange.
std::shared_ptr<RoadExchange> engineSend(EngineRequest request, ExchangeListener& listener);

}  // namespace qv::http
