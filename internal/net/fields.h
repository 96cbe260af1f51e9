// Header fields by name: the canonical form of a name, names compared without
// regard to case, and the comma-separated token lists some values hold. The
// relayed request's fields and the provider's answer share these rules.
#pragma once

#include "internal/net/head.h"

#include <string>
#include <string_view>

namespace qv::net {

// The canonical form of a header name: the first letter and every letter
// after a "-" in upper case, the other letters in lower case ("content-type"
// -> "Content-Type"). A name holding a character that is not a token
// character, a blank included, stays as it is; so does the empty name.
std::string canonicalHeaderName(std::string_view name);

// The first field called name (compared without regard to case), or nullptr.
const HeaderField* findField(const HeaderFields& fields, std::string_view name);

// The value of the first field called name; "" when there is none.
std::string_view fieldValue(const HeaderFields& fields, std::string_view name);

// value holds no control character but the tab (bytes 0x00 to 0x1F and 0x7F),
// as a field value must, in a request and in an answer alike.
bool isFieldValue(std::string_view value);

// One of the comma-separated elements of value, blanks and tabs around it
// ignored, is token in any case ("keep-alive, Close" holds "close").
bool hasToken(std::string_view value, std::string_view token);

}  // namespace qv::net
