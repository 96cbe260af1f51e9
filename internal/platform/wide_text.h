// UTF-8 and the UTF-16 of Windows' wide functions, and the system's words for
// its error codes. Windows only (on Linux none of these is defined).
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

std::wstring toWide(std::string_view utf8);

// From a NUL-terminated wide text.
std::string toUtf8(const wchar_t* wide);

// The system's text for an error code (GetLastError), without its line end.
std::string systemMessage(unsigned long code);

}  // namespace qv::platform
