/*
 * Translates environment variables into command line options by walking one table, kSettings. The
 * list of variable names comes from the same table, so a new row reaches both functions. The
 * environment and the key files are reached only through the two function parameters.
 */
#include "internal/container/settings.h"

#include <array>

namespace qv::container {

namespace {

struct Setting {
    const char* variable;
    const char* option;
    // A key may come from a file instead, named by the variable with "_FILE".
    bool secret;
};

// In the order of the connector's own options.
constexpr std::array<Setting, 4> kSettings{{
    {"QV_CONNECTION_KEY", "--connection-key", true},
    {"QV_PROVIDER", "--provider", false},
    {"QV_SERVER", "--server", false},
    {"QV_UPSTREAM_KEY", "--upstream-key", true},
}};

std::string fileVariable(const Setting& setting) { return std::string(setting.variable) + "_FILE"; }

}  // namespace

// Built on the first call and shared by reference afterwards. The four rows give six names, since
// each of the two secrets adds its "_FILE" form.
const std::vector<std::string>& settingVariables() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Setting& setting : kSettings) {
            all.emplace_back(setting.variable);
            if (setting.secret) all.push_back(fileVariable(setting));
        }
        return all;
    }();
    return names;
}

Result<std::vector<std::string>> optionsFromEnvironment(const Lookup& lookup, const ReadKey& readKey) {
    std::vector<std::string> options;
    for (const Setting& setting : kSettings) {
        std::optional<std::string> value = lookup(setting.variable);
        if (setting.secret) {
            const std::string fileName = fileVariable(setting);
            if (std::optional<std::string> path = lookup(fileName)) {
                // Presence counts here, not content: a key variable set to the empty text still
                // clashes with its "_FILE" form.
                if (value) {
                    return Error(std::string(setting.variable) + " and " + fileName +
                                 " are both set: give the key one way only");
                }
                if (path->empty()) return Error(fileName + " is empty: it names the file that holds the key");
                Result<std::string> key = readKey(fileName, *path);
                if (!key.ok()) return key.error();
                value = std::move(key.value());
            }
        }
        // Only an unset variable is skipped; one set to the empty text still yields its option,
        // followed by an empty value.
        if (!value) continue;
        options.emplace_back(setting.option);
        options.push_back(std::move(*value));
    }
    return options;
}

}  // namespace qv::container
