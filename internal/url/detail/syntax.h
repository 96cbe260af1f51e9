// Pieces of URL syntax that both parsing and redaction read: the latter also
// in texts that do not parse. Used by the url room only.
#pragma once

#include <string_view>
#include <utility>

#include "internal/errors/error.h"

namespace qv::url::detail {

// Splits "scheme:rest". The scheme is letters, digits, "+", "-" and "."
// starting with a letter, ended by ":"; anything else before a ":" means there
// is no scheme (an empty scheme and raw as the rest). A ":" at the very start
// is the error "missing protocol scheme".
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw);

// colonPort is empty, or ":" followed by nothing but digits.
bool validOptionalPort(std::string_view colonPort);

}  // namespace qv::url::detail
