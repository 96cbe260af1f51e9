#include "internal/service/log_file.h"
#include "internal/service/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::service {
namespace {

TEST(ServiceSettings, OptionsFromTheFileAndDefaultsForTheRest) {
    struct Case { std::string name, text, server, key, provider, upstreamKey, environment; };
    const Case cases[] = {
        {"the key alone", "QV_CONNECTION_KEY=k\n", "wss://relay.quorvel.example/ws", "k", "http://localhost:11434", "", ""},
        {"all four, as the Debian file has them",
         "# c\nQV_CONNECTION_KEY=k\nQV_SERVER=ws://r/ws\nQV_PROVIDER=http://p:1\nQV_UPSTREAM_KEY=u\n", "ws://r/ws", "k",
         "http://p:1", "u", ""},
        {"an empty server stays empty, as on the command line", "QV_SERVER=\nQV_CONNECTION_KEY=k\n", "", "k",
         "http://localhost:11434", "", ""},
        {"proxy and trust variables go to the environment",
         "HTTPS_PROXY=http://proxy:3128\nno_proxy=localhost\nQV_CONNECTION_KEY=k\nSSL_CERT_FILE='C:\\roots.pem'\n",
         "wss://relay.quorvel.example/ws", "k", "http://localhost:11434", "",
         "HTTPS_PROXY=http://proxy:3128;no_proxy=localhost;SSL_CERT_FILE=C:\\roots.pem;"},
    };
    for (const Case& c : cases) {
        Result<Settings> got = readSettings(c.text);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->options.serverURL, c.server) << c.name;
        EXPECT_EQ(got->options.key, c.key) << c.name;
        EXPECT_EQ(got->options.providerBase, c.provider) << c.name;
        EXPECT_EQ(got->options.upstreamKey, c.upstreamKey) << c.name;
        std::string environment;
        for (const auto& [name, value] : got->environment) environment += name + "=" + value + ";";
        EXPECT_EQ(environment, c.environment) << c.name;
    }
}

TEST(ServiceSettings, RefusesWhatCannotWork) {
    struct Case { std::string name, text, want; };
    const Case cases[] = {
        {"no key", "QV_SERVER=ws://r/ws\n", "QV_CONNECTION_KEY is not set: the connection key is required"},
        {"empty key", "# c\nQV_CONNECTION_KEY=\n", "line 2: QV_CONNECTION_KEY is empty: the connection key is required"},
        {"empty quoted key", "QV_CONNECTION_KEY=''\n", "line 1: QV_CONNECTION_KEY is empty: the connection key is required"},
        {"a name of the command line", "connection-key=k\n", "line 1: the name before \"=\" is not a setting of the connector"},
        {"a variable the program does not read", "QV_CONNECTION_KEY=k\nALL_PROXY=x\n",
         "line 2: the name before \"=\" is not a setting of the connector"},
    };
    for (const Case& c : cases) {
        Result<Settings> got = readSettings(c.text);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
}

TEST(ServiceLogFile, SetsAsideAtTheLimitBeforeTheNextLine) {
    struct Case { std::uintmax_t size, limit; bool want; };
    const Case cases[] = {{0, 10, false}, {9, 10, false}, {10, 10, true}, {11, 10, true}, {0, 0, true}};
    for (const Case& c : cases) EXPECT_EQ(setAsideBefore(c.size, c.limit), c.want) << c.size << " of " << c.limit;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ServiceLogFile, KeepsWholeLinesInTheFileAndTheOneBefore) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qv-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    const std::filesystem::path path = dir / "logs" / "connector.log";
    {
        Result<LogFile> file = LogFile::open(path, 10);
        ASSERT_TRUE(file.ok()) << file.error().text();
        file->write("one 1\n");
        file->write("two 22\n");    // 13 bytes: over the limit, still whole
        file->write("three 3\n");   // sets aside the first two
        EXPECT_EQ(contents(path), "three 3\n");
        EXPECT_EQ(contents(path.string() + ".1"), "one 1\ntwo 22\n");
        file->write("four 4\n");    // 15 bytes
        file->write("five\n");      // the older file is replaced
        EXPECT_EQ(contents(path), "five\n");
        EXPECT_EQ(contents(path.string() + ".1"), "three 3\nfour 4\n");
    }
    {
        // A service started again appends, and counts what is there.
        Result<LogFile> file = LogFile::open(path, 10);
        ASSERT_TRUE(file.ok()) << file.error().text();
        file->write("sixsix\n");
        EXPECT_EQ(contents(path), "five\nsixsix\n");
        file->write("seven\n");
        EXPECT_EQ(contents(path), "seven\n");
        EXPECT_EQ(contents(path.string() + ".1"), "five\nsixsix\n");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::service
