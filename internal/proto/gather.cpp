#include "internal/proto/gather.h"

#include <cstring>

#include "internal/proto/keys.h"
#include "internal/text/base64.h"

namespace qv::proto {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void MessageGatherer::add(std::string& message, std::string_view bytes) {
    message.append(bytes);
    if (stage_ == Stage::rest || message.size() < followFrom_) return;
    if (stage_ != Stage::body) follow(message);
    if (stage_ == Stage::body) decodeBody(message);
}

std::optional<json::DecodedString> MessageGatherer::finish(std::string& message) {
    if (stage_ == Stage::body) putBodyBack(message);
    std::optional<json::DecodedString> decoded = decoded_;
    *this = MessageGatherer(followFrom_);
    return decoded;
}

// Follows the members of the top-level object up to the opening quote of the
// body's string. The structure is followed leniently: where the text is no
// valid JSON, decodeMsg meets its syntax error before it reaches the body,
// whatever was made of the body.
void MessageGatherer::follow(std::string& message) {
    const auto toRest = [this] { stage_ = Stage::rest; };
    for (; scanned_ < message.size(); ++scanned_) {
        const char c = message[scanned_];
        switch (stage_) {
            case Stage::start:
                if (isSpace(c)) break;
                if (c != '{') return toRest();
                stage_ = Stage::beforeKey;
                break;
            case Stage::beforeKey:
                if (isSpace(c)) break;
                if (c != '"') return toRest();  // the object's end, or no JSON
                stage_ = Stage::key;
                keyStart_ = scanned_ + 1;
                keyHasEscape_ = false;
                break;
            case Stage::key:
                if (closesString(c)) {
                    const std::string_view name(message.data() + keyStart_, scanned_ - keyStart_);
                    keyIsBody_ = !keyHasEscape_ && json::matchKey(name, kKeys) == field::body;
                    stage_ = Stage::afterKey;
                } else if (escaped_) {
                    keyHasEscape_ = true;
                }
                break;
            case Stage::afterKey:
                if (isSpace(c)) break;
                if (c != ':') return toRest();
                stage_ = Stage::beforeValue;
                break;
            case Stage::beforeValue:
                if (isSpace(c)) break;
                if (c == '"' && keyIsBody_) {
                    stage_ = Stage::body;
                    bodyQuote_ = scanned_;
                    decodedEnd_ = scanned_ + 1;
                    return;
                }
                if (c == '"') {
                    stage_ = Stage::string;
                } else if (c == '{' || c == '[') {
                    stage_ = Stage::nested;
                    depth_ = 1;
                } else {
                    stage_ = Stage::scalar;
                }
                break;
            case Stage::string:
                if (closesString(c)) stage_ = Stage::afterValue;
                break;
            case Stage::nested:
                if (inString_) {
                    inString_ = !closesString(c);
                } else if (c == '"') {
                    inString_ = true;
                } else if (c == '{' || c == '[') {
                    ++depth_;
                } else if ((c == '}' || c == ']') && --depth_ == 0) {
                    stage_ = Stage::afterValue;
                }
                break;
            case Stage::scalar:
            case Stage::afterValue:
                if (c == ',') {
                    stage_ = Stage::beforeKey;
                } else if (c == '}' || (stage_ == Stage::afterValue && !isSpace(c))) {
                    return toRest();
                }
                break;
            case Stage::body:
            case Stage::rest:
                return;
        }
    }
}

// Follows a string's bytes after its opening quote; true at its closing one.
bool MessageGatherer::closesString(char c) {
    if (escaped_) {
        escaped_ = false;
        return false;
    }
    escaped_ = c == '\\';
    return c == '"';
}

// Decodes the body's text that has come, in whole groups, over itself: the
// bytes stay at the front of the text, and what follows them moves up behind
// them. The message so never holds more of the body's text than the last
// piece brought.
void MessageGatherer::decodeBody(std::string& message) {
    char* const text = message.data() + decodedEnd_;
    const std::size_t available = message.size() - decodedEnd_;
    const void* quote = std::memchr(text, '"', available);
    const std::size_t textSize = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - text) : available;
    const std::size_t plain = text::base64DecodePlainGroups(text, textSize, text);
    std::size_t bytes = plain / 4 * 3;
    std::size_t used = plain;
    const std::size_t left = textSize - plain;
    if (quote) {
        // The last group may be padded; anything else is for decodeMsg.
        const auto last = left <= 4 ? text::base64DecodeOver(text + plain, left, text + bytes) : std::nullopt;
        if (!last) {
            message.erase(decodedEnd_ + bytes, plain - bytes);
            decodedEnd_ += bytes;
            return putBodyBack(message);
        }
        bytes += *last;
        used += left;
        decoded_ = json::DecodedString{bodyQuote_, decodedEnd_ + bytes - bodyQuote_ - 1};
        stage_ = Stage::rest;
    } else if (left > 4) {
        // A group that is not plain, and not the padded last one either.
        message.erase(decodedEnd_ + bytes, plain - bytes);
        decodedEnd_ += bytes;
        return putBodyBack(message);
    }
    message.erase(decodedEnd_ + bytes, used - bytes);
    decodedEnd_ += bytes;
}

// Writes the bytes decoded so far back as the text they came from: whole plain
// groups read back to exactly their text.
void MessageGatherer::putBodyBack(std::string& message) {
    const std::size_t from = bodyQuote_ + 1;
    std::string text;
    text::appendBase64(text, std::string_view(message).substr(from, decodedEnd_ - from));
    message.replace(from, decodedEnd_ - from, text);
    stage_ = Stage::rest;
}

}  // namespace qv::proto
