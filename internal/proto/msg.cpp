#include "internal/proto/msg.h"

#include <array>

#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/text/base64.h"

namespace qv::proto {
namespace {

// The members of a message, numbered as kKeys lists them.
namespace field {
enum : std::size_t { type, key, models, id, method, path, query, headers, body, status, error };
}

// Wire keys, indexed by field.
constexpr std::array<std::string_view, 11> kKeys = {"type",  "key",     "models", "id",     "method", "path",
                                                    "query", "headers", "body",   "status", "error"};

// Room for the text of msg when nothing in it needs escaping.
std::size_t plainSize(const Msg& msg) {
    std::size_t n = 16 + msg.Type.size() + msg.Key.size() + msg.ID.size() + msg.Method.size() + msg.Path.size() +
                    msg.Query.size() + msg.Error.size() + 16 * kKeys.size() +
                    text::base64EncodedSize(msg.Body.size());
    for (const auto& m : msg.Models) n += m.size() + 3;
    for (const auto& [name, value] : msg.Headers) n += name.size() + value.size() + 6;
    return n;
}

void readMember(json::Reader& r, Msg& msg, std::string_view key) {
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
        case field::body: r.bytes(msg.Body, at); break;
        case field::status: r.int64(msg.Status, at); break;
        case field::error: r.text(msg.Error, at); break;
    }
}

}  // namespace

void encodeMsg(const Msg& msg, std::string& out) {
    out.reserve(out.size() + plainSize(msg));
    auto key = [&](std::size_t f) {
        out += ",\"";
        out += kKeys[f];
        out += "\":";
    };
    auto text = [&](std::size_t f, const std::string& value) {
        if (value.empty()) return;
        key(f);
        json::appendString(out, value);
    };

    out += "{\"type\":";
    json::appendString(out, msg.Type);
    text(field::key, msg.Key);
    if (!msg.Models.empty()) {
        key(field::models);
        out += '[';
        for (std::size_t i = 0; i < msg.Models.size(); ++i) {
            if (i) out += ',';
            json::appendString(out, msg.Models[i]);
        }
        out += ']';
    }
    text(field::id, msg.ID);
    text(field::method, msg.Method);
    text(field::path, msg.Path);
    text(field::query, msg.Query);
    if (!msg.Headers.empty()) {
        key(field::headers);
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
        key(field::body);
        json::appendBase64String(out, msg.Body);
    }
    if (msg.Status != 0) {
        key(field::status);
        json::appendInt(out, msg.Status);
    }
    text(field::error, msg.Error);
    out += "}\n";
}

std::string encodeMsg(const Msg& msg) {
    std::string out;
    encodeMsg(msg, out);
    return out;
}

qv::Result<Msg> decodeMsg(std::string_view message) {
    json::Reader r(message);
    Msg msg;
    r.object({"Msg"}, "Msg", [&](std::string_view key) { readMember(r, msg, key); });
    if (auto done = r.finish(); !done) return done.error();
    return msg;
}

}  // namespace qv::proto
