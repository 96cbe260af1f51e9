/*
 * Reads a file into a string in blocks of up to 4096 bytes, stopping at its end or once the text
 * has outgrown the limit.
 */
#include "internal/container/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::container {

Result<std::string> readFileText(const std::string& path, std::size_t limit) {
    const auto failed = [&](int code) { return Error("cannot read " + path + ": " + std::strerror(code)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    std::string text;
    char buffer[4096];
    // A text of exactly limit bytes is followed by one more read, which tells a full file from one
    // that is too large.
    while (text.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may change errno, so the reason is saved first.
            const int code = errno;
            ::close(fd);
            return failed(code);
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace qv::container
