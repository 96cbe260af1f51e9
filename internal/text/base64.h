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

// Writes characters [from, from + count) of the padded base64 form of bytes to
// out, so that a long form can be produced piece by piece into a small buffer.
// from and count need not fall on groups of four; from + count is at most
// base64EncodedSize(bytes.size()).
void base64EncodeSlice(std::string_view bytes, std::size_t from, std::size_t count, char* out);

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

// Decodes the size characters at text into out, which is text itself or lies
// before it, so that a large text turns into its bytes without a second
// buffer: each group of four characters is read before its bytes are written,
// and the bytes are shorter than the text. Only a text of whole groups of
// alphabet characters, the last possibly padded, is decoded so; it gives what
// base64Decode gives. For anything else (line breaks, a fault, a length that is
// no multiple of four) the result is empty, and the text has been put back as
// it was, for base64Decode to read; the bytes before text that out covers are
// the caller's to give up either way.
std::optional<std::size_t> base64DecodeOver(char* text, std::size_t size, char* out);

// Decodes the whole groups of four alphabet characters at the front of the
// size characters at text into out, which is text itself or lies before it,
// and stops at the first group that holds anything else ("=" included) or at
// a group cut short; returns the number of characters decoded, a multiple of
// four, whose bytes are three for every four. For a text that arrives piece by
// piece: what was not decoded is still there as it was.
std::size_t base64DecodePlainGroups(char* text, std::size_t size, char* out);

}  // namespace qv::text
