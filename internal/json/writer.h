// Writing JSON values into a caller's buffer. The escaping is fixed to the byte
// because the peer compares message texts exactly; the output is valid UTF-8
// whatever bytes the input holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::json {

// Appends text as a JSON string: '"' and '\' backslash-escaped; \b \f \n \r \t
// for those bytes; other bytes below 0x20 as \u00XX (lower-case hex); '<' '>'
// '&' as \u003c \u003e \u0026; other ASCII, '/' and DEL included, unchanged;
// each byte that does not begin a well-formed UTF-8 sequence as \ufffd; U+2028
// and U+2029 as \u2028 and \u2029; every other character as its UTF-8 bytes.
void appendString(std::string& out, std::string_view text);

// Appends an integer in decimal: "-" for a negative value, no leading zeros.
void appendInt(std::string& out, std::int64_t value);

}  // namespace qv::json
