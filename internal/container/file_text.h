// The whole text of a small file, for the entry program's own few files.
#pragma once

#include "internal/errors/error.h"

#include <cstddef>
#include <string>

namespace qv::container {

// The file's bytes, read until its end or until more than limit bytes have
// come (then at least limit + 1, so that the caller can tell a file that is
// too large). Fails with "cannot read PATH: REASON".
Result<std::string> readFileText(const std::string& path, std::size_t limit);

}  // namespace qv::container
