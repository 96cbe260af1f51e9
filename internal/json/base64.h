// Standard base64 (RFC 4648 alphabet, padded with "="), the form in which
// message bodies travel. Both directions work on caller-sized buffers so that a
// body is converted straight into or out of the message text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::json {

// Number of characters base64Encode writes for n bytes.
constexpr std::size_t base64EncodedSize(std::size_t n) { return (n + 2) / 3 * 4; }

// Writes the padded base64 form of bytes, base64EncodedSize(bytes.size())
// characters, to out.
void base64Encode(std::string_view bytes, char* out);

// Room that base64Decode needs in its output for n characters of text.
constexpr std::size_t base64DecodedCapacity(std::size_t n) { return n / 4 * 3; }

struct Base64Decoded {
    std::size_t size = 0;                // bytes written to the output
    std::optional<std::size_t> faultAt;  // position in the text of the first fault
    bool lineBreaks = false;             // a CR or LF was met and skipped
};

// Decodes padded standard base64. CR and LF are skipped wherever they stand; the
// bits the last character carries beyond the final byte may be set. A fault
// (a character outside the alphabet, a missing or misplaced "=", anything but
// line breaks after the closing "=", a text that ends inside a group of four)
// stops decoding; faultAt then holds the position at which it was found.
// out must have room for base64DecodedCapacity(text.size()) bytes.
Base64Decoded base64Decode(std::string_view text, char* out);

}  // namespace qv::json
