// Where the system keeps the roots that TLS connections are verified against.
#pragma once

#include <span>

namespace qv::platform {

// The CA bundle files where Linux distributions put them, the most widely used
// place first: Debian, Ubuntu, Alpine and Arch; Fedora and RHEL; openSUSE;
// the PEM file of update-ca-trust; and the older single-file place of Alpine
// and others. Empty on Windows, where the TLS library verifies against the
// system's own store.
std::span<const char* const> caBundlePaths();

}  // namespace qv::platform
