// Settings files of NAME=value lines, as the Debian package's env file has
// them: one setting per line, "#" comments and blank lines, LF or CRLF line
// ends, an optional UTF-8 byte order mark, and a value in single quotes when
// it holds a backslash or begins with a quote. The same text means the same
// values here as it does to systemd, or it is refused.
#pragma once

#include "internal/errors/error.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::envfile {

struct Setting {
    std::string name;
    std::string value;
    std::size_t line;  // counted from 1
};

// The settings of text in their order. Only the names in `known` may be set,
// each at most once. An error's text begins "line N: " with the line it found
// fault with, and never repeats a value: a value may be a key.
Result<std::vector<Setting>> parse(std::string_view text, std::span<const std::string_view> known);

// The line that sets `value`, as parse reads it back ("NAME=value"), without
// the line end: in single quotes when it holds a backslash or begins with a
// quote; a value that holds a line break, or a quote inside single quotes,
// cannot be written and gives an error naming the setting.
Result<std::string> line(std::string_view name, std::string_view value);

// text with the value of every setting named in `values` replaced, each by
// the line that `line` writes; everything else, comments and line ends
// included, stays as it was. A name not set in text is added at the end.
Result<std::string> withValues(std::string_view text, std::span<const std::string_view> known,
                               std::span<const Setting> values);

}  // namespace qv::envfile
