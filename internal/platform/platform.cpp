#include "internal/platform/platform.h"

#ifdef _WIN32
#error "the Windows side of the platform seam is built with scripts/build-windows"
#else

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace qv::platform {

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
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        // Without a random source no mask or handshake key would be safe to send.
        writeStderr("fatal: the system random source failed\n");
        std::abort();
    }
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
    std::array<std::uint8_t, 20> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qv::platform

#endif
