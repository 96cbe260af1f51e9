/*
 * Reads a file of keys on Windows only after checking who else could get at it. The read opens the
 * file once and takes both the security descriptor and the bytes from that one handle, so the
 * verdict and the content belong to the same file. The verdict compares the owner and each access
 * entry with SYSTEM, the Administrators and the account the process runs as, and the first problem
 * found ends the read before any byte is fetched. On Linux the read is refused outright.
 */
#include "internal/platform/protected_file.h"

#ifdef _WIN32
#include "internal/platform/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>
#endif

namespace qv::platform {

#ifdef _WIN32

namespace {

// What an entry must not give anyone else: the data, and the power to give
// oneself the data (the access list and the owner). The generic rights map
// onto these.
constexpr ACCESS_MASK kReadOrChange = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_READ | GENERIC_WRITE | GENERIC_ALL;

// A settings file is a few hundred bytes.
constexpr LONGLONG kMaxSize = 1 << 20;

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// A null self leaves only the two built-in accounts accepted, since EqualSid must not be handed a
// null pointer.
bool trusted(PSID sid, PSID self) {
    return isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
           (self != nullptr && EqualSid(sid, self));
}

// The account's name as Windows shows it ("Everyone", "BUILTIN\Users"), or its
// SID where no name is known.
std::string accountName(PSID sid) {
    // A name or domain too long for these buffers makes the lookup fail, and the SID's text is
    // shown instead.
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        std::string shown = toUtf8(name);
        // Some accounts, such as Everyone, have an empty domain and are shown without a backslash.
        return domain[0] != L'\0' ? toUtf8(domain) + "\\" + shown : shown;
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an account without a name";
    std::string shown = toUtf8(text);
    LocalFree(text);
    return shown;
}

// The SID of the account this process runs as, in memory the caller owns.
std::vector<unsigned char> processAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call is expected to fail: it only reports the size needed, because a SID varies
    // in length. A size still at 0 means that even this failed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    CloseHandle(token);
    if (user.empty()) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // TOKEN_USER holds a pointer into its own buffer, so the SID is copied out to outlive it. An
    // empty vector tells the caller that the account is unknown.
    std::vector<unsigned char> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

Error systemError(std::string_view what) { return Error(std::string(what) + ": " + systemMessage(GetLastError())); }

}  // namespace

// Each text starts with "it" or an account name, so that the caller can append its advice. The
// owner is checked first because Windows lets an owner rewrite the access list, whatever the
// entries say.
std::optional<std::string> accessProblem(const void* descriptor, const void* self) {
    auto sd = const_cast<void*>(descriptor);
    auto me = const_cast<void*>(self);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr) return "it has no owner";
    if (!trusted(owner, me)) return "it belongs to " + accountName(owner);

    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return "its access list cannot be read";
    // A missing list grants everything to everyone, whereas a list with no entries grants nothing
    // and passes the loop below.
    if (!present || dacl == nullptr) return "it has no access list, so everyone may read and change it";
    // Entries are judged one by one, and a denial never offsets a grant: a list that denies Users
    // and then allows them to read is still refused.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return "its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
            case ACCESS_DENIED_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
                continue;
            case ACCESS_ALLOWED_ACE_TYPE: {
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
                // The SID is stored inside the entry itself, beginning at SidStart, so this
                // pointer lives only as long as the descriptor.
                PSID sid = const_cast<DWORD*>(&allowed->SidStart);
                // One shared bit is enough: a mask with FILE_READ_DATA is refused for another
                // account, while one with only FILE_READ_ATTRIBUTES passes.
                if ((allowed->Mask & kReadOrChange) != 0 && !trusted(sid, me)) {
                    return accountName(sid) + " may read or change it";
                }
                continue;
            }
            // Allowing entries of the object and callback kinds land here too, so a grant that is
            // not understood counts as a refusal.
            default:
                return "its access list holds an entry of a kind that is not read here";
        }
    }
    return std::nullopt;
}

Result<std::string> readProtectedFile(const std::string& path, std::string_view fix) {
    std::wstring widePath = toWide(path);
    // READ_CONTROL is what lets the handle read the owner and access list. Sharing only for
    // reading keeps others from opening the file for writing or deletion while it is checked and
    // read.
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return systemError("cannot open it");
    std::unique_ptr<void, decltype(&CloseHandle)> closer(file, CloseHandle);

    // The descriptor of the file that is read, not of whatever the name means
    // a moment later.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // This function returns its error code rather than setting the last error, so the status is
    // passed on directly. The descriptor it allocates must be released with LocalFree.
    DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return Error("cannot read its access list: " + systemMessage(status));
    std::unique_ptr<void, decltype(&LocalFree)> freer(descriptor, LocalFree);
    std::vector<unsigned char> self = processAccount();
    if (self.empty()) return systemError("cannot tell which account the program runs as");
    if (std::optional<std::string> problem = accessProblem(descriptor, self.data())) {
        return Error(*problem + "; " + std::string(fix));
    }

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return systemError("cannot read it");
    // Exactly 1 MiB still passes. The bound also keeps the size within the DWORD that ReadFile
    // takes.
    if (size.QuadPart > kMaxSize) return Error("it is larger than 1 MiB, too large for settings");
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!bytes.empty() && (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))) {
        return systemError("cannot read it");
    }
    // An empty file skips the read, leaves got at 0 and yields an empty string, not an error.
    bytes.resize(got);
    return bytes;
}

#else

Result<std::string> readProtectedFile(const std::string&, std::string_view) {
    return Error("files with keys are read by the Windows service only");
}

#endif

}  // namespace qv::platform
