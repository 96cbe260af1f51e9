// The Windows service's settings: a file of NAME=value lines with the names
// and format of the Debian package's env file, which the service reads where
// the console program reads its command line.
#pragma once

#include "internal/connector/run.h"
#include "internal/errors/error.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::service {

// The four option values, then the variables the network clients read from
// the environment.
inline constexpr std::string_view kSettingNames[] = {
    "QV_CONNECTION_KEY", "QV_SERVER",     "QV_PROVIDER", "QV_UPSTREAM_KEY", "HTTPS_PROXY",   "https_proxy",
    "HTTP_PROXY",        "http_proxy",    "NO_PROXY",    "no_proxy",        "SSL_CERT_FILE", "SSL_CERT_DIR",
};

struct Settings {
    // An option not set in the file keeps the console program's default.
    connector::Options options;
    // The variables set in the file, name and value, for the process's
    // environment.
    std::vector<std::pair<std::string, std::string>> environment;
};

// The settings of the file's text. Refused like a malformed file, with the
// line where there is one: a connection key that is empty or not set, since
// the service would run without doing anything.
Result<Settings> readSettings(std::string_view text);

}  // namespace qv::service
