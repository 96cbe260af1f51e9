/*
 * Turns a relayed request into an HTTP exchange and the exchange's outcome into a response
 * message. handleRequest lets buildRequest check and compose the request; a refusal is answered at
 * once through sendError, otherwise the client takes the request together with a callback. That
 * callback owns the connection pointer and the request's ID, which is all it needs to answer
 * later, and ends in sendError or in a full message. Both ways meet in writeMsg.
 */
#include "internal/connector/forward.h"

#include "internal/connector/writer.h"
#include "internal/http/client.h"
#include "internal/net/fields.h"
#include "internal/net/token.h"
#include "internal/text/quote.h"
#include "internal/url/url.h"

#include <map>

namespace qv::connector {
namespace {

// The target: the base without any trailing "/", the path as relayed, and the
// query only when there is one. Plain text: nothing cleaned, nothing escaped.
std::string composeTarget(std::string_view providerBase, const proto::Msg& req) {
    while (!providerBase.empty() && providerBase.back() == '/') providerBase.remove_suffix(1);
    std::string target(providerBase);
    target += req.Path;
    if (!req.Query.empty()) target.append("?").append(req.Query);
    return target;
}

// Takes the body out of req rather than copying it: a body may be large.
Result<http::Request> buildRequest(proto::Msg& req, const std::string& providerBase,
                                   const std::string& upstreamKey) {
    // Anything but an empty path or one that begins with "/" could change the
    // host the request goes to once it is appended to the base.
    if (!req.Path.empty() && req.Path.front() != '/') {
        return Error("path " + text::quote(req.Path) + " does not begin with \"/\"");
    }
    http::Request request;
    request.method = req.Method.empty() ? "GET" : req.Method;
    if (!net::isToken(request.method)) return Error("invalid method " + text::quote(request.method));
    auto target = url::parse(composeTarget(providerBase, req));
    if (!target) return target.error();
    request.target = std::move(*target);

    // Names with the same canonical form collapse into one entry, the last in the order of
    // req.Headers winning. This comes before the two steps below so that they act on canonical
    // names. With an empty upstreamKey, a relayed Authorization passes through.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.Headers) headers[net::canonicalHeaderName(name)] = value;
    headers.erase("Host");
    if (!upstreamKey.empty()) headers["Authorization"] = "Bearer " + upstreamKey;
    request.headers.reserve(headers.size());
    for (auto& [name, value] : headers) request.headers.push_back({name, std::move(value)});
    // Moved only after the last check; req.ID stays in place because handleRequest still needs it.
    request.body = std::move(req.Body);
    return request;
}

}  // namespace

std::map<std::string, std::string> flattenHeaders(const net::HeaderFields& h) {
    std::map<std::string, std::string> out;
    for (const auto& field : h) {
        // Fields "A: 1", "B: 2", "A: 3" give A "1, 3" and B "2".
        auto [it, inserted] = out.try_emplace(field.name, field.value);
        if (!inserted) it->second.append(", ").append(field.value);
    }
    return out;
}

void sendError(const std::shared_ptr<ws::Connection>& conn, const std::string& id, const std::string& errMsg) {
    proto::Msg msg;
    msg.Type = "response";
    msg.ID = id;
    msg.Error = errMsg;
    writeMsg(conn, std::move(msg));
}

void handleRequest(std::shared_ptr<ws::Connection> conn, proto::Msg req, const std::string& providerBase,
                   const std::string& upstreamKey) {
    auto request = buildRequest(req, providerBase, upstreamKey);
    if (!request) return sendError(conn, req.ID, "build request: " + request.error().text());
    http::processClient().send(std::move(*request), [conn = std::move(conn), id = std::move(req.ID)](
                                                        http::Exchange exchange) {
        // The status plays no part here: an answered exchange with status 500 is relayed like one
        // with 200.
        switch (exchange.outcome) {
            case http::Exchange::Outcome::exchangeFailed:
                return sendError(conn, id, "upstream: " + exchange.error->text());
            case http::Exchange::Outcome::bodyFailed:
                return sendError(conn, id, "read response: " + exchange.error->text());
            case http::Exchange::Outcome::answered:
                break;
        }
        proto::Msg msg;
        msg.Type = "response";
        msg.ID = id;
        msg.Status = exchange.response.status;
        msg.Headers = flattenHeaders(exchange.response.headers);
        msg.Body = std::move(exchange.response.body);
        writeMsg(conn, std::move(msg));
    });
}

}  // namespace qv::connector
