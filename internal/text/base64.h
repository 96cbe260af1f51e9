// Standard base64 (RFC 4648 alphabet, padded with "="): message bodies travel
// in it, and so do Basic credentials and the WebSocket handshake's key and
// answer. Both directions convert straight into the caller's string, so that a
// body goes into or out of the message text without a copy in between.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

// Number of characters appendBase64 writes for n bytes.
constexpr std::size_t base64EncodedSize(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the padded base64 form of bytes to out.
void appendBase64(std::string& out, std::string_view bytes);

struct Base64Decoded {
    std::optional<std::size_t> faultAt;  // position in the text of the first fault
    bool lineBreaks = false;             // a CR or LF was met and skipped
};

// Decodes padded standard base64 into out, replacing what it held. CR and LF
// are skipped wherever they stand; the bits the last character carries beyond
// the final byte may be set. A fault (a character outside the alphabet, a
// missing or misplaced "=", anything but line breaks after the closing "=", a
// text that ends inside a group of four) stops decoding: out then holds the
// bytes decoded before it and faultAt the position at which it was found.
Base64Decoded base64Decode(std::string_view text, std::string& out);

}  // namespace qv::text
