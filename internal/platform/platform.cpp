#include "internal/platform/platform.h"

#include "internal/platform/wide_text.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
// clang-format off: windows.h must come first.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on
#else
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#endif

#include <cstdint>
#include <cstdlib>

namespace qv::platform {

namespace {

// For a failure of the system itself that leaves nothing safe to go on with.
[[noreturn]] void fatal(std::string_view what) {
    writeStderr("fatal: " + std::string(what) + "\n");
    std::abort();
}

// Without a random source no mask or handshake key would be safe to send.
[[noreturn]] void randomSourceFailed() { fatal("the system random source failed"); }

std::size_t pageSize();
// Gives back size bytes of whole pages from begin, which starts a page.
void releaseWholePages(void* begin, std::size_t size);
// Advises huge pages for size bytes from begin, which starts a huge page.
void adviseHugePages(void* begin, std::size_t size);

constexpr std::uintptr_t kHugePage = 2 << 20;

}  // namespace

void releasePages(void* begin, std::size_t size) {
    const std::uintptr_t page = pageSize();
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
    if (to > from) releaseWholePages(reinterpret_cast<void*>(from), to - from);
}

void preferHugePages(void* begin, std::size_t size) {
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(begin) + size) / kHugePage * kHugePage;
    if (to > from) adviseHugePages(reinterpret_cast<void*>(from), to - from);
}

#ifdef _WIN32

namespace {

constexpr DWORD kMaxChunk = MAXDWORD;

}  // namespace

void writeStderr(std::string_view bytes) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD mode;
    if (GetConsoleMode(err, &mode)) {
        // A console shows UTF-8 bytes right only under the UTF-8 code page, which
        // the program must not switch for the user's whole console: hand it UTF-16.
        std::wstring wide = toWide(bytes);
        DWORD written;
        WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // A pipe or a file gets the bytes as they are, newlines untranslated.
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() < kMaxChunk ? static_cast<DWORD>(bytes.size()) : kMaxChunk;
        DWORD written = 0;
        if (!WriteFile(err, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return;  // nowhere left to report a failing console
        }
        bytes.remove_prefix(written);
    }
}

LocalTime localNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void randomBytes(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        ULONG chunk = size < kMaxChunk ? static_cast<ULONG>(size) : kMaxChunk;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            randomSourceFailed();
        }
        out += chunk;
        size -= chunk;
    }
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
    std::array<std::uint8_t, 20> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    for (std::size_t left = data.size(); ok && left > 0;) {
        ULONG chunk = left < kMaxChunk ? static_cast<ULONG>(left) : kMaxChunk;
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, bytes, chunk, 0));
        bytes += chunk;
        left -= chunk;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) fatal("the system SHA-1 failed");
    return digest;
}

std::string negotiatedAlpn(void* session) {
    SecPkgContext_ApplicationProtocol protocol{};
    if (QueryContextAttributesA(static_cast<CtxtHandle*>(session), SECPKG_ATTR_APPLICATION_PROTOCOL, &protocol) !=
            SEC_E_OK ||
        protocol.ProtoNegoStatus != SecApplicationProtocolNegotiationStatus_Success) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(protocol.ProtocolId), protocol.ProtocolIdSize);
}

std::string environmentVariable(const char* name) {
    std::wstring wideName = toWide(name);
    // The value may change between the two calls; a second size mismatch just
    // reads as unset.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return toUtf8(value.c_str());
}

std::string sharedDataFolder() {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return toUtf8(path);
}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str());
}

std::vector<std::string> programArguments(int argc, char** argv) {
    // argv holds the arguments in the ANSI code page, which cannot hold every
    // character the user typed; the wide command line can.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void hideArgumentTail(int, char**, std::size_t, std::size_t) {}

namespace {

std::size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

// The pages stay committed; the system may drop them from the working set
// without writing them out.
void releaseWholePages(void* begin, std::size_t size) { VirtualAlloc(begin, size, MEM_RESET, PAGE_READWRITE); }

// Large pages on Windows need a privilege that a service does not hold.
void adviseHugePages(void*, std::size_t) {}

}  // namespace

#else

void writeStderr(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(2, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing console
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

LocalTime localNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void randomBytes(std::uint8_t* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1) randomSourceFailed();
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
    std::array<std::uint8_t, 20> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

std::string negotiatedAlpn(void* session) {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<const SSL*>(session), &protocol, &length);
    return protocol ? std::string(reinterpret_cast<const char*>(protocol), length) : std::string();
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string sharedDataFolder() { return {}; }

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void hideArgumentTail(int argc, char** argv, std::size_t index, std::size_t offset) {
    if (index >= static_cast<std::size_t>(argc)) return;
    // argv points into the very memory the kernel shows as the command line;
    // the writes go through volatile so that none is dropped as unread.
    volatile char* argument = argv[index];
    const std::size_t length = std::strlen(argv[index]);
    for (std::size_t i = offset; i < length; ++i) argument[i] = 'x';
}

namespace {

std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// The pages read as zeros once they are touched again.
void releaseWholePages(void* begin, std::size_t size) { madvise(begin, size, MADV_DONTNEED); }

void adviseHugePages(void* begin, std::size_t size) { madvise(begin, size, MADV_HUGEPAGE); }

}  // namespace

#endif

}  // namespace qv::platform
