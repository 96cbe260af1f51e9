// The head of a forwarded request as fields, the same on either road: Host,
// User-Agent, the length, the request's own fields in ascending byte order of
// their names, and the client's own "Accept-Encoding: gzip" last. Each road
// writes them in its own form: the engine as HTTP/1.1 bytes (engine.h), curl
// as its custom lines (curlLines below).
#pragma once

#include "internal/errors/error.h"
#include "internal/net/head.h"
#include "internal/url/url.h"

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

struct RequestHead {
    // The fields sent, in the order sent, values without blanks at their ends.
    net::HeaderFields fields;
    // Fields that the request does not carry although curl would add them of
    // its own: Accept always, Expect and Content-Type to a request with a
    // body, User-Agent when the request gave it empty. The engine adds none.
    struct Withheld {
        bool userAgent = false;
        bool accept = false;
        bool expect = false;
        bool contentType = false;
    } withheld;
    // The client asked for gzip itself: a gzip answer is unpacked and loses
    // its Content-Encoding and Content-Length (see answer_head.h).
    bool asksGzip = false;
};

// The head of one request. headers are the request's own fields, one per
// canonical name; a Host, Content-Length, Transfer-Encoding or Trailer among
// them is never sent. When the target carries user information and no field
// gives a non-empty Authorization, Basic credentials made of it are sent.
// Fails before anything is sent when a field name is not a token or a value
// holds a control character other than the tab.
Result<RequestHead> requestHead(std::string_view method, const url::Url& target, const net::HeaderFields& headers,
                                std::size_t bodySize);

// The head as curl's custom lines (CURLOPT_HTTPHEADER), which curl writes
// after its request line in the order given: "Name: value" for each field,
// "Name;" for an empty value, then "Name:" for each withheld field (curl's
// form for "leave it out"). They suit HTTP/2 as they are: curl turns Host
// into ":authority" and leaves out Connection, Keep-Alive, Proxy-Connection,
// Transfer-Encoding and Upgrade there. The caller frees the list with
// curl_slist_free_all; nullptr when memory ran out.
curl_slist* curlLines(const RequestHead& head);

// Whether a request sends a body, and with it a Content-Length: when it has
// one, and always for POST, PUT and PATCH (exactly these), even when empty.
bool carriesBody(std::string_view method, std::size_t bodySize);

// The fields an HTTP/2 request cannot carry: a Connection other than "close"
// or "keep-alive" (in any case), a Transfer-Encoding other than "chunked", an
// Upgrade other than "chunked" (empty values pass). The client checks them
// once it knows that the connection speaks HTTP/2, before sending.
Status checkHttp2Fields(const net::HeaderFields& headers);

}  // namespace qv::http
