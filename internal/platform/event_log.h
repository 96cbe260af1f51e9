// The Windows Event Log, where administrators look for what a service said.
#pragma once

#include <string_view>

namespace qv::platform {

enum class EventType { information, warning, error };

// Records message in the Application log under the source
// "quorvel-connector". The installer registers the source with the program
// itself as its message file, whose one message is the text handed in, so
// Event Viewer shows the line as it was logged. Does nothing when the source
// cannot be opened, and on Linux.
void recordEvent(EventType type, std::string_view message);

}  // namespace qv::platform
