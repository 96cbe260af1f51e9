/*
 * Checks how a key is taken from a secret file. keyFromFileText judges text that is already in
 * memory, and readKeyFile starts from a path and gives errors of the same form. The table covers
 * the text rules without touching the disk, while the fixture gives each of its tests a folder of
 * real files and removes it afterwards. Error texts are compared whole, so their wording is part
 * of what is fixed here.
 */
#include "internal/container/key_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::container {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    // The key, or the error's text.
    std::string want;
    // Tells which of the two want holds, so an error cannot pass for a key with the same text.
    bool ok;
};

// The check for an empty key comes after the line end is removed, so "\n" fails just as "" does.
// The limit is inclusive: kMaxKeyFileSize bytes are still a key, one more is refused.
const TextCase kTexts[] = {
    {"no line end", "key-1", "key-1", true},
    {"one line end, as echo writes it", "key-1\n", "key-1", true},
    {"a CRLF line end", "key-1\r\n", "key-1", true},
    // Only one line end goes: anything more is the key's own.
    {"two line ends", "key-1\n\n", "key-1\n", true},
    {"blanks are kept", " key 1 \n", " key 1 ", true},
    {"a lone CR is kept", "key-1\r", "key-1\r", true},
    {"empty", "", "QV_CONNECTION_KEY_FILE: /s/k holds no key", false},
    {"a line end alone", "\n", "QV_CONNECTION_KEY_FILE: /s/k holds no key", false},
    {"just the largest", std::string(kMaxKeyFileSize, 'k'), std::string(kMaxKeyFileSize, 'k'), true},
    {"too large", std::string(kMaxKeyFileSize + 1, 'k'), "QV_CONNECTION_KEY_FILE: /s/k is larger than 64 KiB: not a key file", false},
};

TEST(KeyFromFileText, Table) {
    for (const TextCase& c : kTexts) {
        Result<std::string> got = keyFromFileText("QV_CONNECTION_KEY_FILE", "/s/k", c.text);
        ASSERT_EQ(got.ok(), c.ok) << c.name;
        EXPECT_EQ(got.ok() ? got.value() : got.error().text(), c.want) << c.name;
    }
}

class KeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture don't share a folder even
        // when they run side by side.
        folder_ = std::filesystem::temp_directory_path() /
                  ("qv-key-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (folder_ / name).string();
        // Binary mode keeps line ends byte for byte. The temporary stream is closed at the end of
        // this statement, so the text is written out before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path folder_;
};

TEST_F(KeyFile, ReadsTheKeyWithoutItsLineEnd) {
    Result<std::string> got = readKeyFile("QV_UPSTREAM_KEY_FILE", write("uk", "sk-secret\n"));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), "sk-secret");
}

// The failures name the variable, the file and the reason, and never the key.
TEST_F(KeyFile, FailuresNameTheVariableAndTheFile) {
    const std::string missing = (folder_ / "missing").string();
    Result<std::string> got = readKeyFile("QV_UPSTREAM_KEY_FILE", missing);
    ASSERT_FALSE(got.ok());
    // The last part is the system's own text for the error, so this comparison depends on the
    // platform's wording.
    EXPECT_EQ(got.error().text(), "QV_UPSTREAM_KEY_FILE: cannot read " + missing + ": No such file or directory");

    // A folder opens but cannot be read.
    got = readKeyFile("QV_UPSTREAM_KEY_FILE", folder_.string());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "QV_UPSTREAM_KEY_FILE: cannot read " + folder_.string() + ": Is a directory");

    const std::string empty = write("empty", "");
    got = readKeyFile("QV_UPSTREAM_KEY_FILE", empty);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "QV_UPSTREAM_KEY_FILE: " + empty + " holds no key");

    // Read only up to a little past the limit, and refused.
    const std::string large = write("large", std::string(4 * kMaxKeyFileSize, 'k'));
    got = readKeyFile("QV_UPSTREAM_KEY_FILE", large);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "QV_UPSTREAM_KEY_FILE: " + large + " is larger than 64 KiB: not a key file");
}

}  // namespace
}  // namespace qv::container
