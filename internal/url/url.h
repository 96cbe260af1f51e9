// URL references as the connector reads them: the relay URL, the provider base,
// the discovery and forwarding targets, and redirect locations. Pure code with
// no I/O; libcurl is only ever handed URLs re-assembled from these parts.
//
// The room by job: parse.cpp reads texts into parts, write.cpp writes parts
// back, resolve.cpp joins paths and resolves references, redact.cpp finds the
// password in a text, escape.cpp escapes by part; detail/ holds the headers
// that only the room itself uses. ip.h is the room's other front.
#pragma once

#include <string>
#include <string_view>

#include "internal/errors/error.h"

namespace qv::url {

struct Url {
    std::string scheme;        // lower case
    std::string opaque;        // for "scheme:opaque" forms without "//"
    bool hasUser = false;      // user information present ("user@" or "user:pass@")
    std::string username;      // decoded
    std::string password;      // decoded
    bool hasPassword = false;
    std::string host;          // host and optional ":port", escapes decoded (IPv6 in brackets)
    bool omitHost = false;     // "scheme:/path": a path with no authority before it
    std::string path;          // decoded path
    std::string rawPath;       // the escaped path as written when it is not the default escaping of `path`
    bool forceQuery = false;   // "?" with an empty query
    std::string rawQuery;      // without "?"
    std::string fragment;      // decoded, without "#"
    std::string rawFragment;   // the escaped fragment as written when it is not the default escaping of `fragment`

    std::string hostname() const;    // host without port and without IPv6 brackets
    std::string port() const;        // port digits or "" when none
    std::string escapedPath() const; // path in escaped form (rawPath when valid, else escaped path)
    std::string escapedFragment() const; // fragment in escaped form (rawFragment when valid)
    std::string requestUri() const;  // request-line target: escaped path ("/" when empty) + "?" + rawQuery when present (or the opaque form)
    std::string toString() const;    // the whole URL, re-assembled; parses back to the same parts
    std::string redacted() const;    // toString() with the user information shown as "<username>:***"
                                     // when a password is present (the username unescaped)
};

// Parses an absolute or relative URL reference; the callers check schemes
// themselves. Error text: `parse "<raw, password as ***>": <reason>`, the raw text
// without its fragment unless the fragment is at fault; the reason is the error's
// cause. Reasons: "missing protocol scheme", "first path segment in URL cannot contain colon",
// "invalid URL escape \"%zz\"", "net/url: invalid control character in URL" (anywhere,
// the fragment included), "invalid character \" \" in host name", "invalid port \":x\" after host",
// "missing ']' in host", "invalid IP-literal" (brackets without an IPv6 address),
// "net/url: invalid userinfo".
qv::Result<Url> parse(std::string_view raw);

// The password in a URL text that may not parse, shown as "***" (for error texts).
std::string redactText(std::string_view raw);

// The path join used by model discovery: base's escaped path and elem (escaped form;
// an invalid escape in it leaves base's path unchanged) joined with one
// slash, runs of slashes collapsed, "." and ".." resolved; scheme, host, query and
// fragment of base kept. (http://localhost:11434 + /v1/models -> http://localhost:11434/v1/models;
// http://h:8080/api/ -> http://h:8080/api/v1/models; http://h:8080/api/v1 -> .../api/v1/v1/models;
// http://h:8080/?a=b -> http://h:8080/v1/models?a=b)
Url joinPath(const Url& base, std::string_view elem);

// Resolves a reference (e.g. a redirect Location) against base, RFC 3986 section 5.
Url resolveReference(const Url& base, const Url& ref);

}  // namespace qv::url
