// Gathering an incoming relay message as its frames arrive. A request's body
// travels as base64, a third larger than its bytes; a large one is decoded as
// its text comes in, so that an upload is held once, as its bytes, rather
// than as its whole text first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/json/reader.h"

namespace qv::proto {

// Gathers one message at a time: add() for each piece of its payload in
// order, then finish(), then the next message. While the message is small it
// is kept as it came. Once it is large, its structure is followed, and the
// first string of a top-level "body" member (as decodeMsg matches keys) is
// decoded in place while it is plain padded base64, as decodeMsg would decode
// it. Anything else in that string (an escape, a fault, the string left open)
// puts the text back as it came, for decodeMsg to read or refuse, so that the
// outcome of decodeMsg is the same either way.
class MessageGatherer {
public:
    // A message of followFrom bytes or more is followed as it grows; a
    // shorter one costs nothing beyond its bytes, and its body is decoded by
    // decodeMsg.
    static constexpr std::size_t kFollowFrom = 64 * 1024;
    explicit MessageGatherer(std::size_t followFrom = kFollowFrom) : followFrom_(followFrom) {}

    // Appends the next payload bytes to message, which holds what the calls
    // before made of the message so far (empty at a message's start).
    void add(std::string& message, std::string_view bytes);

    // Ends the message: where its body stands decoded, for decodeMsg, if it
    // does. Gets ready for the next message.
    std::optional<json::DecodedString> finish(std::string& message);

private:
    enum class Stage { start, beforeKey, key, afterKey, beforeValue, string, nested, scalar, afterValue, body, rest };

    void follow(std::string& message);
    bool closesString(char c);
    void decodeBody(std::string& message);
    void putBodyBack(std::string& message);

    std::size_t followFrom_;
    Stage stage_ = Stage::start;
    std::size_t scanned_ = 0;     // bytes of the message the structure was followed through
    bool escaped_ = false;        // the byte before was a backslash inside a string
    std::size_t keyStart_ = 0;    // the current key's first byte
    bool keyHasEscape_ = false;   // the current key holds an escape, so its bytes are not its name
    bool keyIsBody_ = false;      // the member now read is the body
    std::size_t depth_ = 0;       // nesting inside a member's value
    bool inString_ = false;       // inside a string within a member's value
    std::size_t bodyQuote_ = 0;   // the body's opening quote
    std::size_t decodedEnd_ = 0;  // the body's decoded bytes end here; its text still to decode follows
    std::optional<json::DecodedString> decoded_;
};

}  // namespace qv::proto
