// The process-wide logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message", in local time, written whole so that lines of
// concurrent tasks never mix. Keys and other secrets are never handed to it.
#pragma once

#include "internal/platform/platform.h"

#include <string>
#include <string_view>

namespace qv::log {

// The bytes of one log line; the newline is added only when the message does
// not already end with one.
std::string formatLine(const platform::LocalTime& time, std::string_view message);

// Writes one log line stamped with the current local time.
void print(std::string_view message);

// Writes one log line and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qv::log
