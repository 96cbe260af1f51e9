/*
 * Turns the settings text into connector options and a list of environment variables. Options
 * start from the command line's defaults and are overwritten in the order parse returns them, so a
 * repeated option would end with its last value. The key starts empty instead and is checked only
 * after the loop.
 */
#include "internal/service/settings.h"

#include "internal/envfile/envfile.h"
#include "internal/flag/flag.h"

#include <map>

namespace qv::service {

Result<Settings> readSettings(std::string_view text) {
    Result<std::vector<envfile::Setting>> read = envfile::parse(text, kSettingNames);
    if (!read.ok()) return read.error();

    std::map<std::string, std::string> defaults = flag::parse(connector::commandOptions(), {}).values;
    Settings settings{{defaults["server"], "", defaults["provider"], defaults["upstream-key"]}, {}};
    // Points into *read, which outlives it; null means the key was never set, while an empty value
    // still has a line to report.
    const envfile::Setting* key = nullptr;
    for (const envfile::Setting& s : *read) {
        if (s.name == "QV_CONNECTION_KEY") {
            settings.options.key = s.value;
            key = &s;
        } else if (s.name == "QV_SERVER") {
            settings.options.serverURL = s.value;
        } else if (s.name == "QV_PROVIDER") {
            settings.options.providerBase = s.value;
        } else if (s.name == "QV_UPSTREAM_KEY") {
            settings.options.upstreamKey = s.value;
        } else {
            settings.environment.emplace_back(s.name, s.value);
        }
    }
    if (key == nullptr) return Error("QV_CONNECTION_KEY is not set: the connection key is required");
    if (key->value.empty()) {
        return Error("line " + std::to_string(key->line) + ": QV_CONNECTION_KEY is empty: the connection key is required");
    }
    return settings;
}

}  // namespace qv::service
