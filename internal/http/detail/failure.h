// The texts of the HTTP client's failures.
#pragma once

#include "internal/errors/error.h"
#include "internal/url/url.h"

#include <asio/ip/tcp.hpp>

#include <string>
#include <string_view>

namespace qv::http {

// The method as failures name it: its first character kept, the rest in lower
// case ("GET" -> "Get", "pOST" -> "Post"); an empty method is a GET.
std::string methodWord(std::string_view method);

// A failure of the exchange before the answer's head arrived:
// `Method "URL": cause`, the URL quoted with its password shown as "***",
// wrapping the cause (and so of its kind).
Error exchangeError(std::string_view method, const url::Url& target, Error cause);

// A name lookup that gave no address: "dial tcp: lookup NAME: WHY", WHY being
// "no such host" for a name that has none, "i/o timeout" (timeout) for a
// lookup that ran out of time, or the resolver's words.
Error lookupFailed(std::string_view name, std::string_view why, Error::Kind kind = Error::Kind::other);

// The target's host and port as failures to connect name them: "HOST:PORT",
// an IPv6 address in brackets, the scheme's port when it names none. Both
// roads can name the host; curl does not tell the address it tried last.
std::string dialTarget(const url::Url& target);

// No connection within the time to connect: "dial tcp HOST:PORT: i/o
// timeout" (timeout), HOST:PORT being dialTarget's.
Error dialTimeout(std::string_view dialTarget);

// Every address refused or failed: "dial tcp HOST:PORT: connect: WORDS",
// with the system's words for the failure.
Error connectFailed(std::string_view dialTarget, const asio::error_code& ec);

// An address and port as failures name them: "127.0.0.1:80", "[::1]:80".
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// A system error as failures word it: "connection refused".
std::string errorWords(const asio::error_code& ec);

// A kept-alive connection failed before any byte of the answer, and the
// request may not go again (resend.h): "http: server closed idle
// connection" (endOfStream).
Error serverClosedIdleConnection();

// An answer that is no HTTP answer: "malformed HTTP response", followed by
// its first line, quoted, where it is known (protocol).
Error malformedResponse();
Error malformedResponse(std::string_view firstLine);

// A chunked body that cannot be taken apart: "malformed chunked encoding"
// (protocol).
Error malformedChunkedBody();

}  // namespace qv::http
