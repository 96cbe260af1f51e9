// The members of a relay message by name: the wire keys, and their numbers.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qv::proto {

// The members of a message, numbered as kKeys lists them.
namespace field {
enum : std::size_t { type, key, models, id, method, path, query, headers, body, status, error };
}

// Wire keys, indexed by field.
inline constexpr std::array<std::string_view, 11> kKeys = {"type",  "key",     "models", "id",     "method", "path",
                                                           "query", "headers", "body",   "status", "error"};

}  // namespace qv::proto
