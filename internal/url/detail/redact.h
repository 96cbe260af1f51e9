// Where the password of a URL text lies, for texts that show a URL: parse
// errors and redactText. Used by the url room only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::url::detail {

// From the first ":" of the user information to its last "@". A "/", "?" or "#"
// inside the password ends the authority before the "@"; such a password is
// taken to run from the ":" to the text's last "@" (cutShort), unless what
// follows the ":" is a port, which makes the authority a host.
struct PasswordSpan {
    std::size_t begin = 0, end = 0;
    bool cutShort = false;
};

// The password's place in raw, also in a text that does not parse; none when
// raw has no password.
std::optional<PasswordSpan> passwordSpan(std::string_view raw);

// The first `shown` bytes of raw with the password, as far as it lies among
// them, shown as "***".
std::string withoutPassword(std::string_view raw, std::size_t shown);

}  // namespace qv::url::detail
