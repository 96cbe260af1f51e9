// Relay messages: whatever decodeMsg accepts, encodeMsg writes as valid UTF-8
// that reads back to the same record; any record, whatever bytes its texts
// hold, is written so that it reads back with each broken byte as U+FFFD; a
// body read over the message's text comes out as one read into a string of
// its own, error for error; the text of a record in three parts is its whole
// text; and a message gathered piece by piece, its body decoded as it came,
// reads as its whole text reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/reader.h"
#include "internal/proto/gather.h"
#include "internal/proto/msg.h"
#include "internal/text/base64.h"
#include "internal/text/utf8.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// The text with every byte that does not begin a well-formed sequence turned
// into U+FFFD.
std::string repaired(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = qv::text::decodeUtf8(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

void checkWritten(const std::string& text) {
    require(text.size() >= 2 && text.ends_with("}\n") && text.starts_with("{\"type\":"));
    require(qv::text::validUtf8(text));
    require(text.find('\n') == text.size() - 1);
}

// A record built from pieces of the input split at NUL bytes.
qv::proto::Msg recordFrom(std::string_view input) {
    std::vector<std::string> piece;
    while (!input.empty() && piece.size() < 11) {
        const std::size_t end = input.find('\0');
        piece.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    piece.resize(11);
    qv::proto::Msg m;
    m.Type = piece[0];
    m.Key = piece[1];
    if (!piece[2].empty()) m.Models = {piece[2], ""};
    m.ID = piece[3];
    m.Method = piece[4];
    m.Path = piece[5];
    m.Query = piece[6];
    if (!piece[7].empty() || !piece[8].empty()) m.Headers[piece[7]] = piece[8];
    m.Body = piece[9];
    m.Error = piece[10];
    std::uint64_t status = 0;  // any value, negative ones included
    for (const char c : m.Key) status = status * 131 + static_cast<unsigned char>(c);
    m.Status = static_cast<std::int64_t>(status);
    return m;
}

// The input as a record whose every member is a body, read both ways: into a
// string, and over the input. Bodies, errors and the members after them agree.
void checkBodiesOverInput(std::string_view input) {
    std::string writable(input);
    qv::json::Reader plain(input);
    qv::json::Reader over(qv::json::WritableInput{writable.data(), writable.size()});
    std::vector<std::string> plainBodies, overBodies;
    plain.object({"R"}, "R", [&](std::string_view) { plain.bytes(plainBodies.emplace_back(), {"R", "body"}); });
    over.object({"R"}, "R", [&](std::string_view) { overBodies.emplace_back(over.bytesOverInput({"R", "body"})); });
    const qv::Status plainDone = plain.finish(), overDone = over.finish();
    require(plainDone.ok() == overDone.ok());
    if (!plainDone.ok()) {
        require(plainDone.error().text() == overDone.error().text());
        return;
    }
    require(plainBodies == overBodies);
}

// What decodeMsg makes of a message: the record's text, or the error's.
std::string outcome(const qv::Result<qv::proto::Msg>& r) {
    return r ? "record: " + qv::proto::encodeMsg(*r) : "error: " + r.error().text();
}

// The input gathered in pieces of a size its first byte gives, followed from
// its first byte on.
void checkGathered(std::string_view input, const std::string& whole) {
    if (input.empty()) return;
    const std::size_t piece = static_cast<unsigned char>(input[0]) % 16 + 1;
    qv::proto::MessageGatherer gatherer(0);
    std::string message;
    for (std::size_t at = 0; at < input.size(); at += piece) gatherer.add(message, input.substr(at, piece));
    const auto decodedBody = gatherer.finish(message);
    require(outcome(qv::proto::decodeMsg(std::move(message), decodedBody)) == whole);
}

void checkParts(const qv::proto::Msg& msg, const std::string& whole) {
    qv::proto::MessageParts parts = qv::proto::encodeMsgParts(msg);
    require(parts.body == msg.Body);
    std::string joined = parts.head;
    qv::text::appendBase64(joined, parts.body);
    joined += parts.tail;
    require(joined == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto read = qv::proto::decodeMsg(std::string(input));
    checkGathered(input, outcome(read));
    if (read) {
        const std::string text = qv::proto::encodeMsg(*read);
        checkWritten(text);
        checkParts(*read, text);
        auto again = qv::proto::decodeMsg(text);
        require(again.ok() && *again == *read);
    } else {
        require(!read.error().text().empty() && qv::text::validUtf8(read.error().text()));
    }

    const qv::proto::Msg built = recordFrom(input);
    const std::string text = qv::proto::encodeMsg(built);
    checkWritten(text);
    checkParts(built, text);
    checkBodiesOverInput(input);
    auto back = qv::proto::decodeMsg(text);
    require(back.ok());
    qv::proto::Msg want = built;
    for (std::string* s : {&want.Type, &want.Key, &want.ID, &want.Method, &want.Path, &want.Query, &want.Error}) {
        *s = repaired(*s);
    }
    for (auto& model : want.Models) model = repaired(model);
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : want.Headers) headers[repaired(name)] = repaired(value);
    want.Headers = std::move(headers);
    require(*back == want);
    return 0;
}
