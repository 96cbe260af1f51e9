// One request and its answer on one of the client's two roads: its own
// HTTP/1.1 engine (engine.h) or curl (curl_exchange.h). The call hands a road
// one request at a time as it is to go out, and hears of the answer through an
// ExchangeListener; neither road knows of redirects, gzip or the caller's
// fields.
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/answer_head.h"
#include "internal/net/head.h"

#include <optional>
#include <string_view>

namespace qv::http {

// What the listener makes of a piece of the answer's body.
enum class BodyWanted {
    more,      // go on
    enough,    // the caller needs no more of it
    unusable,  // the body cannot be used (it does not unpack): a road may stop reading at once
};

// Hears of one exchange, on the loop. Any of these may abandon the exchange.
class ExchangeListener {
public:
    virtual ~ExchangeListener() = default;
    // The request goes out now (again, when it is sent once more on a fresh connection).
    virtual void sending() = 0;
    // The final head of the answer; false abandons the exchange.
    virtual bool answerHead(net::HeadReader& head, AnswerProtocol protocol) = 0;
    // A piece of the answer's body.
    virtual BodyWanted answerBody(std::string_view piece) = 0;
    // The exchange is over: the whole answer came (no cause), or it failed.
    // Without a head, cause is the failure of the exchange; after it, the
    // failure of the body.
    virtual void ended(std::optional<Error> cause) = 0;
};

// An exchange under way, on either road.
class RoadExchange {
public:
    virtual ~RoadExchange() = default;
    // Stops it: its listener hears nothing more, and a connection it holds is
    // closed unless its answer was read whole.
    virtual void abandon() = 0;
    // Whether the road may still read the request's body: it has not gone out
    // whole yet. Once the final answer's head is in and this is false, the
    // body is of no further use to the exchange.
    virtual bool readsRequestBody() const = 0;
};

}  // namespace qv::http
