/*
 * Writes a message to the Windows Event Log as one entry, and does nothing on other systems.
 */
#include "internal/platform/event_log.h"

#ifdef _WIN32
#include "internal/platform/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#endif

namespace qv::platform {

#ifdef _WIN32

namespace {

// The one message of the program's message table (cmake/messages.mc): "%1".
constexpr DWORD kLineMessage = 1;
// The Event Log takes no longer insertion string.
constexpr std::size_t kMaxChars = 31839;

}  // namespace

void recordEvent(EventType type, std::string_view message) {
    // Registered at the first call and kept for the process; a failed registration is kept too, so
    // later calls also return without logging.
    static const HANDLE source = RegisterEventSourceW(nullptr, L"quorvel-connector");
    if (source == nullptr) return;
    std::wstring text = toWide(message);
    // Cut after the conversion, because the limit counts wide characters and not the bytes of
    // message.
    if (text.size() > kMaxChars) text.resize(kMaxChars);
    const wchar_t* strings[] = {text.c_str()};
    WORD kind = type == EventType::error     ? EVENTLOG_ERROR_TYPE
                : type == EventType::warning ? EVENTLOG_WARNING_TYPE
                                             : EVENTLOG_INFORMATION_TYPE;
    ReportEventW(source, kind, 0, kLineMessage, nullptr, 1, 0, strings, nullptr);
}

#else

void recordEvent(EventType, std::string_view) {}

#endif

}  // namespace qv::platform
