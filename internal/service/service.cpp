#include "internal/service/service.h"

#include "internal/connector/run.h"
#include "internal/log/log.h"
#include "internal/platform/event_log.h"
#include "internal/platform/platform.h"
#include "internal/platform/protected_file.h"
#include "internal/service/log_file.h"
#include "internal/service/settings.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qv::service {

namespace {

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

platform::EventType eventType(log::Severity severity) {
    switch (severity) {
        case log::Severity::warning:
            return platform::EventType::warning;
        case log::Severity::error:
            return platform::EventType::error;
        case log::Severity::information:
            break;
    }
    return platform::EventType::information;
}

// The commands that leave the file to SYSTEM, the Administrators and the
// service's own account; SIDs rather than names, which differ between the
// languages of Windows.
std::string accessFix(const std::string& path) {
    const std::string quoted = "\"" + path + "\"";
    return "only SYSTEM, the Administrators and the service may read or change it: icacls " + quoted +
           " /setowner *S-1-5-32-544, then icacls " + quoted +
           " /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F \"NT SERVICE\\quorvel-connector\":R"
           " (and /remove any other account it still lists)";
}

int cannotRun(const std::string& message) {
    log::print(message, log::Severity::error);
    return 1;
}

}  // namespace

int run() {
    const std::string folder = platform::sharedDataFolder() + "\\quorvel-connector";
    const std::string settingsPath = folder + "\\connector.env";
    const std::string logPath = folder + "\\logs\\connector.log";

    Result<LogFile> opened = LogFile::open(pathOf(logPath));
    // Shared by the copies of the tee; the logger's lock keeps one writer.
    auto file = opened.ok() ? std::make_shared<LogFile>(std::move(*opened)) : nullptr;
    log::setTee([file](log::Severity severity, std::string_view message, std::string_view line) {
        platform::recordEvent(eventType(severity), message);
        if (file) file->write(line);
    });
    if (!opened.ok()) log::print(logPath + ": " + opened.error().text(), log::Severity::warning);

    Result<std::string> text = platform::readProtectedFile(settingsPath, accessFix(settingsPath));
    if (!text.ok()) return cannotRun(settingsPath + ": " + text.error().text());
    Result<Settings> settings = readSettings(*text);
    if (!settings.ok()) return cannotRun(settingsPath + ": " + settings.error().text());
    // Before the first connection, which is when the network clients read them.
    for (const auto& [name, value] : settings->environment) platform::setEnvironmentVariable(name, value);
    connector::runLoop(settings->options);
}

}  // namespace qv::service
