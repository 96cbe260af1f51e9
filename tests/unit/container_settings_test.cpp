#include "internal/container/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qv::container {
namespace {

using Env = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;

// The options an environment gives, or the error's text; files stands in for
// the secret files, each holding its key as read.
struct Outcome {
    std::vector<std::string> options;
    std::string error;
    bool operator==(const Outcome&) const = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
        *os << ::testing::PrintToString(o.options) << " error " << ::testing::PrintToString(o.error);
    }
};

Outcome optionsFor(const Env& env, const Files& files = {}) {
    const Lookup lookup = [&](const std::string& name) -> std::optional<std::string> {
        auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const ReadKey readKey = [&](const std::string& variable, const std::string& path) -> Result<std::string> {
        auto found = files.find(path);
        if (found == files.end()) return Error(variable + ": cannot read " + path);
        return found->second;
    };
    Result<std::vector<std::string>> got = optionsFromEnvironment(lookup, readKey);
    return got.ok() ? Outcome{got.value(), ""} : Outcome{{}, got.error().text()};
}

struct Case {
    const char* name;
    Env env;
    Files files;
    Outcome want;
};

const Case kCases[] = {
    // Unset variables give no option: the connector's defaults hold.
    {"nothing set", {}, {}, {{}, ""}},
    {"all four, in the connector's option order",
     {{"QV_UPSTREAM_KEY", "u"}, {"QV_SERVER", "ws://relay/ws"}, {"QV_PROVIDER", "http://p:1"}, {"QV_CONNECTION_KEY", "k"}},
     {},
     {{"--connection-key", "k", "--provider", "http://p:1", "--server", "ws://relay/ws", "--upstream-key", "u"}, ""}},
    // Each value stays one argument, whatever it looks like.
    {"values with blanks, dashes and equals signs",
     {{"QV_CONNECTION_KEY", "--server x"}, {"QV_UPSTREAM_KEY", "-h =1"}},
     {},
     {{"--connection-key", "--server x", "--upstream-key", "-h =1"}, ""}},
    // Set but empty is set: an empty upstream key means none, an empty
    // connection key is the connector's own fatal mistake.
    {"set but empty", {{"QV_CONNECTION_KEY", ""}, {"QV_UPSTREAM_KEY", ""}}, {}, {{"--connection-key", "", "--upstream-key", ""}, ""}},
    {"keys from files",
     {{"QV_CONNECTION_KEY_FILE", "/run/secrets/ck"}, {"QV_UPSTREAM_KEY_FILE", "/run/secrets/uk"}},
     {{"/run/secrets/ck", "ck-from-file"}, {"/run/secrets/uk", "uk-from-file"}},
     {{"--connection-key", "ck-from-file", "--upstream-key", "uk-from-file"}, ""}},
    {"one key from a file, the other from its variable",
     {{"QV_CONNECTION_KEY", "k"}, {"QV_UPSTREAM_KEY_FILE", "/s/uk"}},
     {{"/s/uk", "u"}},
     {{"--connection-key", "k", "--upstream-key", "u"}, ""}},
    // Only the keys come from files.
    {"no file form for the addresses", {{"QV_SERVER_FILE", "/s/x"}, {"QV_PROVIDER_FILE", "/s/y"}}, {}, {{}, ""}},
    {"connection key both ways",
     {{"QV_CONNECTION_KEY", "k"}, {"QV_CONNECTION_KEY_FILE", "/s/ck"}},
     {{"/s/ck", "k2"}},
     {{}, "QV_CONNECTION_KEY and QV_CONNECTION_KEY_FILE are both set: give the key one way only"}},
    {"upstream key both ways, the variable empty",
     {{"QV_CONNECTION_KEY", "k"}, {"QV_UPSTREAM_KEY", ""}, {"QV_UPSTREAM_KEY_FILE", "/s/uk"}},
     {{"/s/uk", "u"}},
     {{}, "QV_UPSTREAM_KEY and QV_UPSTREAM_KEY_FILE are both set: give the key one way only"}},
    {"a file variable that names nothing",
     {{"QV_CONNECTION_KEY_FILE", ""}},
     {},
     {{}, "QV_CONNECTION_KEY_FILE is empty: it names the file that holds the key"}},
    // The reader's error, which names the variable, is passed on unchanged.
    {"a file that cannot be read", {{"QV_UPSTREAM_KEY_FILE", "/s/missing"}}, {}, {{}, "QV_UPSTREAM_KEY_FILE: cannot read /s/missing"}},
};

TEST(OptionsFromEnvironment, Table) {
    for (const Case& c : kCases) {
        EXPECT_EQ(optionsFor(c.env, c.files), c.want) << c.name;
    }
}

TEST(OptionsFromEnvironment, SettingVariablesAreTheFourAndTheTwoKeyFiles) {
    EXPECT_THAT(settingVariables(),
                ::testing::UnorderedElementsAre("QV_CONNECTION_KEY", "QV_CONNECTION_KEY_FILE", "QV_PROVIDER", "QV_SERVER",
                                                "QV_UPSTREAM_KEY", "QV_UPSTREAM_KEY_FILE"));
}

}  // namespace
}  // namespace qv::container
