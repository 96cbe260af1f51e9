// What installing the Windows service takes beyond what the installer's own
// tables can say (the installer's custom action runs these as SYSTEM, after
// the service is installed). Windows only: on Linux each of these fails.
#pragma once

#include "internal/errors/error.h"

#include <chrono>
#include <string>
#include <string_view>

namespace qv::platform {

// The SID ("S-1-5-80-...") of the virtual account NT SERVICE\name, which
// Windows derives from the service's name alone (SHA-1 of the name in upper
// case, as UTF-16LE, read as five 32-bit numbers). An ASCII name; the same on
// every system.
std::string virtualAccountSid(std::string_view serviceName);

// Restarts the service `delay` after each crash. Stops that are not crashes
// (a stop reported with an error of the service's own) keep the default: no
// action, so a setting that cannot work does not restart the service in a loop.
Status restartAfterCrash(std::string_view serviceName, std::chrono::milliseconds delay);

// Creates the folder when it is missing, and gives it the access list of sddl
// (a descriptor in SDDL, "D:P(...)"), replacing the one it had.
Status protectFolder(const std::string& path, const std::string& sddl);

// Creates a file at path with the bytes and the access list of sddl, in one
// step, so that it never exists under any other. False, with the file left as
// it is, when one is there already.
Result<bool> createProtectedFile(const std::string& path, std::string_view bytes, const std::string& sddl);

// Asks the service control manager to start the service, without waiting.
Status startService(std::string_view serviceName);

}  // namespace qv::platform
