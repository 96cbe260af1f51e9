// The head of a forwarded request, as curl is told to write it. curl writes
// Host first and the custom lines after it in the order given, so the whole
// head is handed over as custom lines: Host, User-Agent, the length line, the
// request's own fields in ascending byte order of their names, and the
// client's own "Accept-Encoding: gzip" last. Lines with nothing after the
// colon keep curl from adding a field of its own.
#pragma once

#include "internal/errors/error.h"
#include "internal/net/head.h"
#include "internal/url/url.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::http {

struct RequestHead {
    // The lines for CURLOPT_HTTPHEADER, in this order. They suit HTTP/2 as
    // they are: curl turns Host into ":authority" and leaves out Connection,
    // Keep-Alive, Proxy-Connection, Transfer-Encoding and Upgrade there.
    std::vector<std::string> curlLines;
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

// The fields an HTTP/2 request cannot carry: a Connection other than "close"
// or "keep-alive" (in any case), a Transfer-Encoding other than "chunked", an
// Upgrade other than "chunked" (empty values pass). The client checks them
// once it knows that the connection speaks HTTP/2, before sending.
Status checkHttp2Fields(const net::HeaderFields& headers);

}  // namespace qv::http
