// A key read from a secret file, as compose and Kubernetes mount them.
#pragma once

#include "internal/errors/error.h"

#include <string>
#include <string_view>

namespace qv::container {

// Files larger than this hold no key; reading stops there.
inline constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

// The key in a file's text: the text without one trailing line end ("\n" or
// "\r\n"), which editors and `echo` add. An empty key, or a text longer than
// kMaxKeyFileSize, is an error naming the variable and the file.
Result<std::string> keyFromFileText(std::string_view variable, std::string_view path, std::string text);

// Reads the file at path and takes the key from it as keyFromFileText does. A
// file that is missing or unreadable is an error naming the variable, the
// file and the system's reason. The key itself is never part of an error.
Result<std::string> readKeyFile(const std::string& variable, const std::string& path);

}  // namespace qv::container
