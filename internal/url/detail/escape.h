// Percent-escaping by part of a URL: which bytes each part writes as %XX,
// and the written and decoded forms of a part. Used by the url room only.
#pragma once

#include <string>
#include <string_view>

#include "internal/errors/error.h"

namespace qv::url::detail {

// The parts of a URL that escape differently.
enum class Part { path, host, zone, userPassword, fragment };

// s holds a control byte (0x00 to 0x1F or 0x7F), which no part of a URL may.
bool containsControl(std::string_view s);

// s with every byte that the part may not hold as it is written as %XX.
std::string escape(std::string_view s, Part part);

// The reason given for a malformed escape, s being the escape as written.
std::string escapeError(std::string_view s);

// Decodes %XX escapes, refusing malformed ones; hosts also refuse characters
// outside their set and escapes of ASCII bytes (but for %25 and, in a zone,
// escapes of the blank and of bytes the zone could hold as they are).
Result<std::string> unescape(std::string_view s, Part part);

// Whether the form as written may stand for the decoded value: it is valid and
// decodes to that value.
bool rawFormHolds(const std::string& raw, const std::string& decoded, Part part);

// Sets a decoded value and keeps the written form only when the default
// escaping would not reproduce it.
Status setEscaped(std::string_view written, Part part, std::string& decoded, std::string& raw);

}  // namespace qv::url::detail
