// The client's own HTTP/1.1 engine, for plain-http destinations that no proxy
// applies to and whose host is an IP address, "localhost", or a name where
// the build can look names up (resolver.h); every other request goes through
// curl. It writes a request's head and body in one
// write where it can, reads the answer straight off the socket, and keeps
// connections alive in a pool of its own by the rules of curl's pool: at
// most 100 idle connections in all, each closed after 90 s idle, TCP
// keep-alive after 30 s, 30 s to connect, racing a host's two address
// families within them (dial_race.h).
//
// The engine knows nothing of redirects, gzip or the caller's fields: the
// client hands it one request at a time as bytes and hears of the answer
// through an EngineListener.
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/answer_head.h"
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
    url::Url target;               // http, engineReaches(target)
    std::string head;              // wireHead of the request
    std::string_view body;         // the caller's, alive until the exchange ends or is abandoned
    bool headRequest = false;      // its answer has no body
    bool expectContinue = false;   // the head asks for "100-continue": the body waits for it, 1 s at most
    // For the resend rule (resend.h), when a pooled connection closes before
    // any byte of the answer: the caller's, alive as long as body.
    std::string_view method;
    const net::HeaderFields* headers = nullptr;
};

// Hears of one exchange, on the loop. Any of these may abandon the exchange.
class EngineListener {
public:
    virtual ~EngineListener() = default;
    // The request goes out now (again, when it is sent once more on a fresh connection).
    virtual void sending() = 0;
    // The final head of the answer; false abandons the exchange.
    virtual bool answerHead(net::HeadReader& head, AnswerProtocol protocol) = 0;
    // A piece of the answer's body; false when the caller needs no more of it.
    virtual bool answerBody(std::string_view piece) = 0;
    // The exchange is over: the whole answer came (no cause), or it failed.
    // Without a head, cause is the failure of the exchange; after it, the
    // failure of the body.
    virtual void ended(std::optional<Error> cause) = 0;
};

class EngineExchange;

// Starts an exchange; the listener must stay alive until ended, or until it
// abandons the exchange.
std::shared_ptr<EngineExchange> engineSend(EngineRequest request, EngineListener& listener);

// Stops an exchange: its listener hears nothing more, and a connection it
// holds is closed unless its answer was read whole.
void engineAbandon(EngineExchange& exchange);

}  // namespace qv::http
