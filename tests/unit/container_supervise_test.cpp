#include "internal/container/supervise.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

namespace qv::container {
namespace {

TEST(ExitStatusOf, TheProgramsOwnOr128PlusTheSignal) {
    struct Case {
        int waitStatus;
        int want;
    };
    // Wait statuses as the kernel encodes them: exit code in the second byte,
    // the ending signal in the low seven bits (0x80 marks a core dump).
    const Case cases[] = {
        {0x0000, 0}, {0x0100, 1}, {0x0200, 2}, {0x7f00, 127},
        {SIGTERM, 143}, {SIGINT, 130}, {SIGKILL, 137}, {SIGSEGV | 0x80, 139},
    };
    for (const Case& c : cases) EXPECT_EQ(exitStatusOf(c.waitStatus), c.want) << c.waitStatus;
}

TEST(ConnectorEnvironment, DropsTheSettingsAndPointsNotificationsHere) {
    const std::vector<std::string> given = {
        "PATH=/usr/bin",
        "QV_CONNECTION_KEY=ck",
        "QV_CONNECTION_KEY_FILE=/run/secrets/ck",
        "QV_UPSTREAM_KEY=uk",
        "QV_UPSTREAM_KEY_FILE=/run/secrets/uk",
        "QV_SERVER=ws://r/ws",
        "QV_PROVIDER=http://p",
        "NOTIFY_SOCKET=/run/notify/notify.sock",
        "HTTPS_PROXY=http://proxy:3128",
        // Only whole names count.
        "QV_SERVER_URL=kept",
        "QV_CONNECTION_KEYS=kept",
        "NO_EQUALS_SIGN",
    };
    EXPECT_THAT(connectorEnvironment(given, "/run/quorvel-connector/notify"),
                ::testing::ElementsAre("PATH=/usr/bin", "HTTPS_PROXY=http://proxy:3128", "QV_SERVER_URL=kept",
                                       "QV_CONNECTION_KEYS=kept", "NO_EQUALS_SIGN",
                                       "NOTIFY_SOCKET=/run/quorvel-connector/notify"));
}

}  // namespace
}  // namespace qv::container
