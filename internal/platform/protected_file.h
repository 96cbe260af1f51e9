// Files that hold keys on Windows. Whoever may read such a file has the keys;
// whoever may change it can send them to a server of their own. So the file is
// read only when nobody beyond SYSTEM, the Administrators and the program's own
// account may do either.
#pragma once

#include "internal/errors/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The bytes of the file at path (UTF-8), when its owner and access list pass
// accessProblem for the account this process runs as. A refusal's text is the
// problem followed by "; " and fix; a file that cannot be opened or read gives
// the system's reason. Windows only: on Linux every call is refused.
Result<std::string> readProtectedFile(const std::string& path, std::string_view fix);

// Why a file under this security descriptor must not hold keys, or nothing
// when it may. Refused: an owner other than SYSTEM, the Administrators or
// `self`; no access list at all (everyone may do anything); an entry that lets
// anyone else read, write, append, or change the access list or the owner,
// inherited or not; an entry of a kind that is not read here. Entries that
// deny, and entries that only pass to files created inside, refuse nothing.
// `descriptor` is a SECURITY_DESCRIPTOR* and `self` a SID*, as Windows gives
// them. Windows only.
std::optional<std::string> accessProblem(const void* descriptor, const void* self);

}  // namespace qv::platform
