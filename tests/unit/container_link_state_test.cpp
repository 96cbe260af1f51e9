/*
 * Follows the connector's link status from notification to verdict. readNotification picks the
 * ready mark and the status out of a datagram, linkHealth turns a status into up or down with
 * words to show, and writeLinkStatus and readLinkStatus keep the latest status in a folder. The
 * first two are checked with tables of strings, the last two on a real temporary folder.
 */
#include "internal/container/link_file.h"
#include "internal/container/link_state.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv::container {
namespace {

TEST(ReadNotification, Table) {
    struct Case {
        const char* datagram;
        bool ready;
        // No value means the datagram had no STATUS assignment; an empty string means it set the
        // status to empty. The "STATUS=" case keeps the two apart.
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"READY=1", true, std::nullopt},
        {"STATUS=connected to server ws://r/ws", false, "connected to server ws://r/ws"},
        {"STATUS=", false, ""},
        // Several assignments in one datagram; the last status counts.
        {"READY=1\nSTATUS=a\nSTATUS=b", true, "b"},
        {"STATUS=a\n", false, "a"},
        // What the connector never sends is no state of the link.
        {"READY=0", false, std::nullopt},
        {"WATCHDOG=1\nMAINPID=7", false, std::nullopt},
        {"status=connected to server x", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const Notification got = readNotification(c.datagram);
        EXPECT_EQ(got.ready, c.ready) << c.datagram;
        EXPECT_EQ(got.status, c.status) << c.datagram;
    }
}

TEST(LinkHealth, Table) {
    struct Case {
        const char* status;
        bool up;
        const char* words;
    };
    // Up needs an address after "connected to server", with exactly this spelling and case. Any
    // other status is repeated after "link down: ", except the empty one, which reads "not
    // connected yet".
    const Case cases[] = {
        {"connected to server wss://relay.example/ws", true, "link up: connected to server wss://relay.example/ws"},
        {"", false, "link down: not connected yet"},
        {"disconnected: read: EOF - retrying in 5s", false, "link down: disconnected: read: EOF - retrying in 5s"},
        // Only the connector's own line counts.
        {"connected to server", false, "link down: connected to server"},
        {"Connected to server x", false, "link down: Connected to server x"},
    };
    for (const Case& c : cases) {
        const Health got = linkHealth(c.status);
        EXPECT_EQ(got.up, c.up) << c.status;
        EXPECT_EQ(got.words, c.words) << c.status;
    }
}

TEST(LinkFile, KeepsTheLastStatusWholeAndStartsOver) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("qv-link-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    // A missing status must be an error and not "", because "" is itself a status that can be
    // kept, as the loop below shows.
    EXPECT_FALSE(readLinkStatus(folder.string()).ok()) << "nothing kept yet";
    // The empty status comes last, after a longer one, so text left over from an earlier write
    // would show.
    for (const std::string status : {"connected to server ws://r/ws", "disconnected: read: EOF - retrying in 5s", ""}) {
        ASSERT_TRUE(writeLinkStatus(folder.string(), status).ok());
        Result<std::string> got = readLinkStatus(folder.string());
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(got.value(), status);
    }
    // Only the status file stays: the next one is renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    // Besides cleaning up, this sets up the last check: writing must fail rather than create the
    // folder again.
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(writeLinkStatus(folder.string(), "x").ok()) << "a folder that is gone";
}

}  // namespace
}  // namespace qv::container
