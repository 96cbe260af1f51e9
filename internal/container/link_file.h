// Where the entry program keeps the last link status for the health command:
// a file in the container's state folder, replaced whole at every change, so
// that a reader sees one status or the next and never a mix.
#pragma once

#include "internal/errors/error.h"

#include <string>
#include <string_view>

namespace qv::container {

// The folder the image gives the entry program, writable by its user alone:
// the connector's notification socket and the link status live there.
inline constexpr const char* kStateFolder = "/run/quorvel-connector";

// Replaces the status kept in folder; "" says no link yet.
Status writeLinkStatus(const std::string& folder, std::string_view status);

// The status kept in folder.
Result<std::string> readLinkStatus(const std::string& folder);

}  // namespace qv::container
