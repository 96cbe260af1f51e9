// The service's log file: the lines of standard error as they are, appended
// one whole line at a time, so that a reader that follows the file
// (Get-Content -Wait) sees each line as it is logged. At its size limit the
// file becomes FILE.1, replacing the one before, and a new file begins.
#pragma once

#include "internal/errors/error.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace qv::service {

inline constexpr std::uintmax_t kLogFileLimit = 10 * 1024 * 1024;

// A file of `size` bytes is set aside before the next line once it has
// reached the limit: no line is ever split between two files.
constexpr bool setAsideBefore(std::uintmax_t size, std::uintmax_t limit) { return size >= limit; }

class LogFile {
public:
    // Opens path for appending, creating it and its folder when missing.
    static Result<LogFile> open(std::filesystem::path path, std::uintmax_t limit = kLogFileLimit);

    // Appends the line. A file that cannot be set aside (a reader holds it
    // open without sharing its removal) grows on, and the next line tries
    // again: a line is never dropped for the sake of the limit.
    void write(std::string_view line);

private:
    LogFile(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {}
    Result<void> reopen();

    std::filesystem::path path_;
    std::uintmax_t limit_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
};

}  // namespace qv::service
