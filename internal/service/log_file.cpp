/*
 * Appends to a log file and keeps a running size, from which write decides when to move the file
 * aside and start anew. Both open and write go through reopen, which sets the stream and the size
 * together.
 */
#include "internal/service/log_file.h"

#include <system_error>
#include <utility>

namespace qv::service {

Result<LogFile> LogFile::open(std::filesystem::path path, std::uintmax_t limit) {
    LogFile file(std::move(path), limit);
    std::error_code error;
    std::filesystem::create_directories(file.path_.parent_path(), error);
    if (error) return Error("cannot make its folder: " + error.message());
    Status opened = file.reopen();
    if (!opened.ok()) return opened.error();
    return file;
}

Status LogFile::reopen() {
    out_.close();
    // Closing a stream that has no file open, as on the first call, sets its fail bit.
    out_.clear();
    out_.open(path_, std::ios::binary | std::ios::app);
    if (!out_) return Error("cannot open it for writing");
    std::error_code error;
    // Appending continues an existing file, so counting starts from its present size.
    size_ = std::filesystem::file_size(path_, error);
    if (error) size_ = 0;
    return {};
}

void LogFile::write(std::string_view line) {
    if (setAsideBefore(size_, limit_)) {
        out_.close();
        std::filesystem::path older = path_;
        // Added to the whole name: "a.log" becomes "a.log.1", replacing the older file of that
        // name.
        older += ".1";
        std::error_code error;
        std::filesystem::remove(older, error);
        std::filesystem::rename(path_, older, error);
        // Reopened whether or not the name moved on: then the file grows on.
        (void)reopen();
    }
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    size_ += line.size();
}

}  // namespace qv::service
