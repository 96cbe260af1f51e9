#include "internal/log/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qv::log {

std::string formatLine(const platform::LocalTime& time, std::string_view message) {
    char stamp[96];  // room for six ints of any size
    int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", time.year, time.month, time.day,
                          time.hour, time.minute, time.second);
    std::string line(stamp, static_cast<std::size_t>(n));
    line += message;
    if (line.back() != '\n') line += '\n';
    return line;
}

namespace {

Tee tee;

}  // namespace

void setTee(Tee next) { tee = std::move(next); }

void print(std::string_view message, Severity severity) {
    // Taking the time under the lock as well keeps the stamps in the order the
    // lines appear.
    static std::mutex mu;
    std::lock_guard lock(mu);
    const std::string line = formatLine(platform::localNow(), message);
    platform::writeStderr(line);
    if (tee) tee(severity, message, line);
}

void fatal(std::string_view message) {
    print(message, Severity::error);
    // Ends at once: tasks that may still run on other threads never race the
    // destructors of process-wide state.
    std::_Exit(1);
}

}  // namespace qv::log
