// The lines about the relay link ("connected to server URL", "disconnected:
// ERROR - retrying in 5s"): each is logged, and the same text becomes the
// status a service manager shows, so the two never tell different stories and
// a status shows no more than the log does.
#pragma once

#include "internal/log/log.h"

#include <string_view>

namespace qv::connector {

// Logs the line and hands the service manager the same text as its status. A
// lost link is a warning where logs sort lines by severity.
void reportLink(std::string_view line, log::Severity severity = log::Severity::information);

}  // namespace qv::connector
