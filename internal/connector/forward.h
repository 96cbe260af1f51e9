// Request forwarding: every relayed request replayed against the provider and
// answered with exactly one response message on the connection it came on.
#pragma once

#include "internal/net/head.h"
#include "internal/proto/msg.h"
#include "internal/ws/connection.h"

#include <map>
#include <memory>
#include <string>

namespace qv::connector {

// The worker of one request: builds the HTTP request, sends it through the
// process-wide client, and hands exactly one response to writeMsg: the
// provider's status, headers and body, or an error that begins with
// "build request: ", "upstream: " or "read response: ". Returns at once; the
// exchange runs on the loop.
void handleRequest(std::shared_ptr<ws::Connection> conn, proto::Msg req, const std::string& providerBase,
                   const std::string& upstreamKey);

// Sends the error form of a response: Type "response", ID id, Error errMsg.
void sendError(const std::shared_ptr<ws::Connection>& conn, const std::string& id, const std::string& errMsg);

// One entry per header name, its values joined with ", " in their order.
std::map<std::string, std::string> flattenHeaders(const net::HeaderFields& h);

}  // namespace qv::connector
