// Texts shown to the user inside double quotes: option defaults in the option
// listing, URLs in error texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

// A double-quoted literal of s: '"' and '\' escaped with a backslash, \a \b \f
// \n \r \t \v for those controls, other control bytes and bytes that are not
// valid UTF-8 as \xNN, invisible or formatting characters as \uNNNN; every
// other character as it is.
std::string quote(std::string_view s);

// A list of texts as it appears in log lines: "[a b c]".
std::string bracketList(const std::vector<std::string>& items);

}  // namespace qv::text
