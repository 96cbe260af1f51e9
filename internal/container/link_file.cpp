/*
 * Stores one status text in a file and reads it back. The writer fills a second file beside the
 * target and renames it over the target, so the reader needs no lock.
 */
#include "internal/container/link_file.h"

#include "internal/container/file_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::container {

namespace {

std::string linkPath(const std::string& folder) { return folder + "/link"; }

Error systemError(const std::string& what, int code) { return Error(what + ": " + std::strerror(code)); }

}  // namespace

Status writeLinkStatus(const std::string& folder, std::string_view status) {
    const std::string target = linkPath(folder);
    // In the same folder as the target, because rename cannot cross file systems.
    const std::string next = target + ".next";
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return systemError("cannot write " + next, errno);
    // write may take fewer bytes than it was offered, so rest shrinks by what was taken; an empty
    // status skips the loop and leaves an empty file.
    std::string_view rest = status;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return systemError("cannot write " + next, code);
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
    // Reached only once rest is empty: a failed write returns earlier, with the old status still
    // in place.
    if (::rename(next.c_str(), target.c_str()) != 0) return systemError("cannot replace " + target, errno);
    return {};
}

Result<std::string> readLinkStatus(const std::string& folder) {
    // A status is one log line's text; anything past this is not the
    // connector's.
    return readFileText(linkPath(folder), 64 * 1024);
}

}  // namespace qv::container
