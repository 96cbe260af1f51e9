#include "internal/log/log.h"

#include <gtest/gtest.h>

namespace qv::log {
namespace {

TEST(LogLine, StampsAndEndsWithOneNewline) {
    const platform::LocalTime early{2026, 1, 2, 3, 4, 5};
    const platform::LocalTime late{2026, 12, 31, 23, 59, 60};
    struct Case { platform::LocalTime time; std::string message, want; };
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
    EXPECT_EXIT(fatal("--connection-key is required"), ::testing::ExitedWithCode(1),
                "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} --connection-key is required\n$");
}

}  // namespace
}  // namespace qv::log
