/*
 * Carries out the steps of setting up a Windows service: deriving its account's SID, making a
 * folder and a file under a given access list, setting restarts after a crash, and starting it.
 * The steps share no state; each opens the handles it needs, releases them before returning and
 * reports a failure with the system's reason. Access lists arrive as SDDL text and are converted
 * before they are applied. Only the SID is computed on every system, since it needs nothing but
 * SHA-1; elsewhere the other steps return an error.
 */
#include "internal/platform/service_setup.h"

#include "internal/platform/platform.h"

#include <array>
#include <cstdint>

#ifdef _WIN32
#include "internal/platform/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#endif

namespace qv::platform {

// Windows derives a service's SID from the SHA-1 of its upper-cased name in UTF-16LE, so it can be
// computed without asking the system. Only a to z are raised and each byte becomes one UTF-16
// unit, which fits ASCII names: "Ab" is hashed as 41 00 42 00.
std::string virtualAccountSid(std::string_view serviceName) {
    std::string utf16;
    for (char c : serviceName) {
        utf16 += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        utf16 += '\0';
    }
    const std::array<std::uint8_t, 20> digest = sha1(utf16);
    std::string sid = "S-1-5-80";
    for (std::size_t i = 0; i < digest.size(); i += 4) {
        // The 20 bytes make five little-endian numbers: 78 56 34 12 gives 0x12345678, written as
        // "-305419896". The top byte is widened to unsigned first, as shifting it by 24 in an int
        // could reach the sign bit.
        std::uint32_t part = digest[i] | digest[i + 1] << 8 | digest[i + 2] << 16 | static_cast<std::uint32_t>(digest[i + 3]) << 24;
        sid += "-" + std::to_string(part);
    }
    return sid;
}

#ifdef _WIN32

namespace {

// The default is evaluated at each call, so it picks up the last error there. Callers that already
// hold a code pass it in.
Error systemError(std::string_view what, DWORD code = GetLastError()) {
    return Error(std::string(what) + ": " + systemMessage(code));
}

using ServiceHandle = std::unique_ptr<SC_HANDLE__, decltype(&CloseServiceHandle)>;

// The caller names just the rights it needs. The manager's handle closes on return, which leaves
// the service's handle usable.
Result<ServiceHandle> openService(std::string_view name, DWORD access) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), CloseServiceHandle);
    if (!manager) return systemError("cannot reach the service control manager");
    ServiceHandle service(OpenServiceW(manager.get(), toWide(name).c_str(), access), CloseServiceHandle);
    if (!service) return systemError("cannot open the service " + std::string(name));
    return service;
}

// Owns a descriptor that Windows allocated with LocalAlloc. LocalFree accepts null, so a failed
// conversion needs no special case.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~Descriptor() { LocalFree(sd); }
};

Status readSddl(const std::string& sddl, Descriptor& out) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWide(sddl).c_str(), SDDL_REVISION_1, &out.sd,
                                                              nullptr)) {
        return systemError("cannot read the access list " + sddl);
    }
    return {};
}

}  // namespace

Status restartAfterCrash(std::string_view serviceName, std::chrono::milliseconds delay) {
    // Windows demands SERVICE_START on the handle when one of the failure actions is a restart.
    Result<ServiceHandle> service = openService(serviceName, SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (!service.ok()) return service.error();
    SC_ACTION restart{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())};
    // The entries answer the first, second and third crash, and the last one repeats for later
    // crashes, so the service is restarted after the same delay each time.
    SC_ACTION actions[] = {restart, restart, restart};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;  // a day without a crash counts anew
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return systemError("cannot set the service's failure actions");
    }
    return {};
}

// A folder that already exists is accepted and has its access list replaced. Only the access list
// is applied; an owner named in the SDDL text is not.
Status protectFolder(const std::string& path, const std::string& sddl) {
    std::wstring wide = toWide(path);
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return systemError("cannot make " + path);
    }
    Descriptor descriptor;
    if (Status read = readSddl(sddl, descriptor); !read.ok()) return read;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor.sd, &present, &dacl, &defaulted);
    // The protected flag cuts off entries inherited from the parent folder, which could otherwise
    // let more accounts in. dacl points into descriptor, which must live until this call is done.
    DWORD status = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS) return systemError("cannot set the access list of " + path, status);
    return {};
}

// Returns true when the file was made and false when one was already there, whose content and
// access list then stay untouched.
Result<bool> createProtectedFile(const std::string& path, std::string_view bytes, const std::string& sddl) {
    Descriptor descriptor;
    if (Status read = readSddl(sddl, descriptor); !read.ok()) return read.error();
    // Passing the descriptor at creation means the file never exists under an inherited access
    // list.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.sd, FALSE};
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) return false;
        return systemError("cannot create " + path);
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    // Saved at once, because closing and deleting the file may overwrite the last error. The
    // handle must be closed before the deletion, as it was opened without sharing.
    DWORD code = GetLastError();
    CloseHandle(file);
    if (!ok) {
        // A file cut short would stop the service with a confusing line.
        DeleteFileW(toWide(path).c_str());
        return systemError("cannot write " + path, code);
    }
    return true;
}

// A service that already runs counts as success. Success otherwise means that the start was
// accepted, not that the service has finished starting.
Status startService(std::string_view serviceName) {
    Result<ServiceHandle> service = openService(serviceName, SERVICE_START);
    if (!service.ok()) return service.error();
    if (!StartServiceW(service->get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        return systemError("cannot start the service");
    }
    return {};
}

#else

namespace {

Error windowsOnly() { return Error("services are installed on Windows only"); }

}  // namespace

Status restartAfterCrash(std::string_view, std::chrono::milliseconds) { return windowsOnly(); }

Status protectFolder(const std::string&, const std::string&) { return windowsOnly(); }

Result<bool> createProtectedFile(const std::string&, std::string_view, const std::string&) { return windowsOnly(); }

Status startService(std::string_view) { return windowsOnly(); }

#endif

}  // namespace qv::platform
