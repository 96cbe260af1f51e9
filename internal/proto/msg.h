// The one message record exchanged with the relay server, in both directions,
// and its exact JSON text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.h"
#include "internal/json/reader.h"

namespace qv::proto {

// A message: "register" (Type, Key, Models), "request" (ID, Method, Path,
// Query, Headers, Body) or "response" (ID with Headers, Body and Status, or
// with Error). The member order is the key order of the written text.
struct Msg {
    std::string Type;
    std::string Key;
    std::vector<std::string> Models;
    std::string ID;
    std::string Method;
    std::string Path;
    std::string Query;
    std::map<std::string, std::string> Headers;  // iterates in byte order of the names
    std::string Body;                            // any bytes
    std::int64_t Status = 0;
    std::string Error;

    bool operator==(const Msg&) const = default;
};

// The complete text of one outgoing message: a compact JSON object with "type"
// always and every other member only when not empty, then a line feed.
std::string encodeMsg(const Msg& msg);

// The same text appended to out, so that a writer can put it straight behind
// bytes of its own.
void encodeMsg(const Msg& msg, std::string& out);

// The text of encodeMsg in three parts, for a writer that produces the body's
// base64 as it sends it rather than holding it beside the body: the text is
// head, then the padded base64 of body, then tail. With a body, head ends with
// the opening quote of its string and tail begins with the closing one;
// without one, head is the whole text and tail is empty.
struct MessageParts {
    std::string head;
    std::string body;
    std::string tail;
};

// Takes the body over from msg rather than copying it.
MessageParts encodeMsgParts(Msg msg);

// Reads the first JSON value of one incoming data message into a new record;
// whatever follows that value is ignored. Errors: "unexpected EOF" for a
// message that ends before a value is complete (an empty one included), the
// syntax error of malformed JSON, "illegal base64 data at input byte N" for a
// bad body, or a type error naming the kind found, the field and its type.
// The message is taken over: a large body is decoded over its text and keeps
// its buffer, so that a message never costs its text and its body at once.
// decodedBody says where the body already stands decoded, for a message that
// a MessageGatherer gathered (gather.h).
qv::Result<Msg> decodeMsg(std::string message, std::optional<json::DecodedString> decodedBody = std::nullopt);

}  // namespace qv::proto
