/*
 * Compares formatLine's output exactly, as its time is passed in, and matches fatal's output by
 * shape, since that line carries a time the test does not choose.
 */
#include "internal/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qv::log {
namespace {

TEST(LogLine, StampsAndEndsWithOneNewline) {
    const platform::LocalTime early{2026, 1, 2, 3, 4, 5};
    const platform::LocalTime late{2026, 12, 31, 23, 59, 60};
    struct Case { platform::LocalTime time; std::string message, want; };
    // A newline is added only if the message does not end in one, so "two\n\n" keeps its two.
    // Years are padded to four digits, and percent signs are plain text.
    const Case cases[] = {
        {early, "hello", "2026/01/02 03:04:05 hello\n"},
        {late, "hello", "2026/12/31 23:59:60 hello\n"},
        {{987, 1, 1, 0, 0, 0}, "x", "0987/01/01 00:00:00 x\n"},
        {early, "ends\n", "2026/01/02 03:04:05 ends\n"},
        {early, "two\n\n", "2026/01/02 03:04:05 two\n\n"},
        {early, "in\nside", "2026/01/02 03:04:05 in\nside\n"},
        {early, "", "2026/01/02 03:04:05 \n"},
        {early, "%s %v %d", "2026/01/02 03:04:05 %s %v %d\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLine(c.time, c.message), c.want) << c.message;
}

TEST(LogFatal, WritesTheLineAndExitsWithStatusOne) {
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the tests.
    EXPECT_EXIT(fatal("--connection-key is required"), ::testing::ExitedWithCode(1),
                // std::regex rather than GoogleTest's own, whose syntax differs between systems.
                ::testing::Truly([](const std::string& err) {
                    static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} --connection-key is required\n)");
                    return std::regex_match(err, line);
                }));
}

}  // namespace
}  // namespace qv::log
