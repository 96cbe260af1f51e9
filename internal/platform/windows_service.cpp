#include "internal/platform/windows_service.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <mutex>
#endif

namespace qv::platform {

#ifdef _WIN32

namespace {

wchar_t kServiceName[] = L"quorvel-connector";

// How long the manager is told to wait before it may count a pending start or
// stop as hung. Reading the settings takes far less; a stop takes no time.
constexpr DWORD kStartWaitHint = 10000;
constexpr DWORD kStopWaitHint = 2000;

// The status as last reported, shared by the service's thread and the
// dispatcher's thread, which runs the control handler.
std::mutex statusMu;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
bool stopRequested = false;
DWORD checkPoint = 0;

const std::function<int()>* serviceBody = nullptr;
int serviceExitStatus = 0;

// Caller holds statusMu.
void report(DWORD state, DWORD waitHint = 0, int serviceError = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stops are taken from the first moment: a service that never gets its
    // link up must still stop when asked.
    status.dwControlsAccepted =
        state == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
    status.dwWin32ExitCode = serviceError != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(serviceError);
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? ++checkPoint : 0;
    status.dwWaitHint = waitHint;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PRESHUTDOWN: {
            std::lock_guard lock(statusMu);
            stopRequested = true;
            report(SERVICE_STOP_PENDING, kStopWaitHint);
            report(SERVICE_STOPPED);
            // Ends at once, as log::fatal does: the service's thread may be in
            // the middle of any request, and process-wide state must not be
            // torn down under it.
            std::_Exit(0);
        }
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    {
        std::lock_guard lock(statusMu);
        statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, control, nullptr);
        if (statusHandle == nullptr) {
            serviceExitStatus = 1;
            return;
        }
        report(SERVICE_START_PENDING, kStartWaitHint);
    }
    serviceExitStatus = (*serviceBody)();
    std::lock_guard lock(statusMu);
    if (!stopRequested) report(SERVICE_STOPPED, 0, serviceExitStatus);
}

}  // namespace

std::optional<int> runAsService(const std::function<int()>& service) {
    serviceBody = &service;
    SERVICE_TABLE_ENTRYW table[] = {{kServiceName, serviceMain}, {nullptr, nullptr}};
    // In a process the manager did not start this fails at once, with
    // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: the console program goes on.
    if (!StartServiceCtrlDispatcherW(table)) return std::nullopt;
    return serviceExitStatus;
}

void reportServiceRunning() {
    std::lock_guard lock(statusMu);
    if (statusHandle != nullptr && !stopRequested) report(SERVICE_RUNNING);
}

#else

std::optional<int> runAsService(const std::function<int()>&) { return std::nullopt; }

void reportServiceRunning() {}

#endif

}  // namespace qv::platform
