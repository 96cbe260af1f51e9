#include "internal/proto/msg.h"

#include <array>

#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/proto/keys.h"
#include "internal/text/base64.h"

namespace qv::proto {
namespace {

// Room for the text of msg when nothing in it needs escaping.
std::size_t plainSize(const Msg& msg) {
    std::size_t n = 16 + msg.Type.size() + msg.Key.size() + msg.ID.size() + msg.Method.size() + msg.Path.size() +
                    msg.Query.size() + msg.Error.size() + 16 * kKeys.size() +
                    text::base64EncodedSize(msg.Body.size());
    for (const auto& m : msg.Models) n += m.size() + 3;
    for (const auto& [name, value] : msg.Headers) n += name.size() + value.size() + 6;
    return n;
}

// The body is read over the message's text; where it lies is kept in body.
void readMember(json::Reader& r, Msg& msg, std::string_view& body, std::string_view key) {
    const auto field = json::matchKey(key, kKeys);
    if (!field) {
        r.skip();
        return;
    }
    const json::Place at{"Msg", kKeys[*field]};
    switch (*field) {
        case field::type: r.text(msg.Type, at); break;
        case field::key: r.text(msg.Key, at); break;
        case field::models: r.texts(msg.Models, at); break;
        case field::id: r.text(msg.ID, at); break;
        case field::method: r.text(msg.Method, at); break;
        case field::path: r.text(msg.Path, at); break;
        case field::query: r.text(msg.Query, at); break;
        case field::headers: r.textMap(msg.Headers, at); break;
        case field::body: body = r.bytesOverInput(at); break;
        case field::status: r.int64(msg.Status, at); break;
        case field::error: r.text(msg.Error, at); break;
    }
}

void appendKey(std::string& out, std::size_t f) {
    out += ",\"";
    out += kKeys[f];
    out += "\":";
}

void appendText(std::string& out, std::size_t f, const std::string& value) {
    if (value.empty()) return;
    appendKey(out, f);
    json::appendString(out, value);
}

// The text before the body's base64: every member before "body", and the
// body's key and opening quote when there is a body.
void encodeHead(const Msg& msg, std::string& out) {
    out += "{\"type\":";
    json::appendString(out, msg.Type);
    appendText(out, field::key, msg.Key);
    if (!msg.Models.empty()) {
        appendKey(out, field::models);
        out += '[';
        for (std::size_t i = 0; i < msg.Models.size(); ++i) {
            if (i) out += ',';
            json::appendString(out, msg.Models[i]);
        }
        out += ']';
    }
    appendText(out, field::id, msg.ID);
    appendText(out, field::method, msg.Method);
    appendText(out, field::path, msg.Path);
    appendText(out, field::query, msg.Query);
    if (!msg.Headers.empty()) {
        appendKey(out, field::headers);
        char sep = '{';
        for (const auto& [name, value] : msg.Headers) {
            out += sep;
            sep = ',';
            json::appendString(out, name);
            out += ':';
            json::appendString(out, value);
        }
        out += '}';
    }
    if (!msg.Body.empty()) {
        appendKey(out, field::body);
        out += '"';
    }
}

// The text after the body's base64.
void encodeTail(const Msg& msg, std::string& out) {
    if (!msg.Body.empty()) out += '"';
    if (msg.Status != 0) {
        appendKey(out, field::status);
        json::appendInt(out, msg.Status);
    }
    appendText(out, field::error, msg.Error);
    out += "}\n";
}

}  // namespace

void encodeMsg(const Msg& msg, std::string& out) {
    out.reserve(out.size() + plainSize(msg));
    encodeHead(msg, out);
    text::appendBase64(out, msg.Body);
    encodeTail(msg, out);
}

std::string encodeMsg(const Msg& msg) {
    std::string out;
    encodeMsg(msg, out);
    return out;
}

MessageParts encodeMsgParts(Msg msg) {
    MessageParts parts;
    parts.head.reserve(plainSize(msg) - text::base64EncodedSize(msg.Body.size()));
    encodeHead(msg, parts.head);
    encodeTail(msg, parts.tail);
    parts.body = std::move(msg.Body);
    return parts;
}

qv::Result<Msg> decodeMsg(std::string message, std::optional<json::DecodedString> decodedBody) {
    json::Reader r(json::WritableInput{message.data(), message.size()}, decodedBody);
    Msg msg;
    std::string_view body;
    r.object({"Msg"}, "Msg", [&](std::string_view key) { readMember(r, msg, body, key); });
    if (auto done = r.finish(); !done) return done.error();
    // The body lies at the front of the message. When it is most of it, the
    // message's buffer becomes the body; a small body beside a large text gets
    // a string of its own rather than keep the text's room alive.
    if (body.size() >= message.size() / 2) {
        message.resize(body.size());
        msg.Body = std::move(message);
    } else {
        msg.Body = body;
    }
    return msg;
}

}  // namespace qv::proto
