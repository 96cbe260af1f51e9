// What the client does to the head of a forwarded request's answer before the
// caller sees it: names in canonical form whatever the protocol delivered,
// and the fields that described the transfer rather than the content taken
// out.
#pragma once

#include "internal/net/head.h"

namespace qv::http {

// The protocol the answer came in, as CURLINFO_HTTP_VERSION tells it.
enum class AnswerProtocol { http1_0, http1_1, http2 };

struct AnswerContext {
    AnswerProtocol protocol = AnswerProtocol::http1_1;
    bool headRequest = false;  // the request's method was exactly "HEAD"
    bool askedGzip = false;    // RequestHead::asksGzip of the request
};

struct SettledAnswer {
    net::HeaderFields fields;  // canonical names, in the order received
    bool unpackGzip = false;   // the body is gunzipped as it arrives (see gzip.h)
};

// The fields of a final answer (values already trimmed, as HeadReader gives
// them) as the caller sees them:
// - Transfer-Encoding is removed; after an HTTP/1.1 answer that had one (its
//   body came in chunks), Content-Length and Trailer are removed too;
// - an HTTP/1.1 answer's Connection fields go when one holds the token "close";
// - when the client asked for gzip itself, the answer has a body and its
//   Content-Encoding is "gzip" in any case, Content-Encoding and
//   Content-Length are removed and the body is unpacked.
// An answer to HEAD, a 1xx, 204 or 304, or one announcing a length of 0 has
// no body and keeps those fields.
SettledAnswer settleAnswer(int status, net::HeaderFields received, const AnswerContext& context);

}  // namespace qv::http
