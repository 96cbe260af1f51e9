#include "internal/proto/msg.h"

#include <array>

#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/text/base64.h"

namespace qv::proto {
namespace {

enum Field { kType, kKey, kModels, kID, kMethod, kPath, kQuery, kHeaders, kBody, kStatus, kError };

// Wire keys, indexed by Field.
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
        case kType: r.text(msg.Type, at); break;
        case kKey: r.text(msg.Key, at); break;
        case kModels: r.texts(msg.Models, at); break;
        case kID: r.text(msg.ID, at); break;
        case kMethod: r.text(msg.Method, at); break;
        case kPath: r.text(msg.Path, at); break;
        case kQuery: r.text(msg.Query, at); break;
        case kHeaders: r.textMap(msg.Headers, at); break;
        case kBody: r.bytes(msg.Body, at); break;
        case kStatus: r.int64(msg.Status, at); break;
        case kError: r.text(msg.Error, at); break;
    }
}

}  // namespace

void encodeMsg(const Msg& msg, std::string& out) {
    out.reserve(out.size() + plainSize(msg));
    auto key = [&](Field f) {
        out += ",\"";
        out += kKeys[f];
        out += "\":";
    };
    auto text = [&](Field f, const std::string& value) {
        if (value.empty()) return;
        key(f);
        json::appendString(out, value);
    };

    out += "{\"type\":";
    json::appendString(out, msg.Type);
    text(kKey, msg.Key);
    if (!msg.Models.empty()) {
        key(kModels);
        out += '[';
        for (std::size_t i = 0; i < msg.Models.size(); ++i) {
            if (i) out += ',';
            json::appendString(out, msg.Models[i]);
        }
        out += ']';
    }
    text(kID, msg.ID);
    text(kMethod, msg.Method);
    text(kPath, msg.Path);
    text(kQuery, msg.Query);
    if (!msg.Headers.empty()) {
        key(kHeaders);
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
        key(kBody);
        json::appendBase64String(out, msg.Body);
    }
    if (msg.Status != 0) {
        key(kStatus);
        json::appendInt(out, msg.Status);
    }
    text(kError, msg.Error);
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
