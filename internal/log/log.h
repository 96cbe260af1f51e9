// The process-wide logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message", in local time, written whole so that lines of
// concurrent tasks never mix. Keys and other secrets are never handed to it.
#pragma once

#include "internal/platform/platform.h"

#include <functional>
#include <string>
#include <string_view>

namespace qv::log {

// The bytes of one log line; the newline is added only when the message does
// not already end with one.
std::string formatLine(const platform::LocalTime& time, std::string_view message);

// How much a line matters to whoever reads a log that sorts lines so (the
// Windows Event Log). Standard error shows no level.
enum class Severity { information, warning, error };

// Where a service sends every line besides standard error: the message, and
// the line as standard error gets it. Called under the logger's lock, so lines
// arrive whole and in order.
using Tee = std::function<void(Severity severity, std::string_view message, std::string_view line)>;

// Sets the tee, before any other thread logs. A console program has none.
void setTee(Tee tee);

// Writes one log line stamped with the current local time.
void print(std::string_view message, Severity severity = Severity::information);

// Writes one log line of the error severity and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qv::log
