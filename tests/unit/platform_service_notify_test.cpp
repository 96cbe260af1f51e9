// Where a NOTIFY_SOCKET value points: the address bytes and their count decide
// whether a datagram reaches the service manager at all, and an abstract name
// counted one byte too long is another name.
#include "internal/platform/service_notify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::platform {
namespace {

using namespace std::string_literals;

TEST(PlatformNotifySocketAddress, PathsKeepTheirNulAndAbstractNamesGetOneInFront) {
    // 107 bytes each: with the NUL after the path or before the name, all 108
    // bytes of sun_path.
    const std::string path = "/" + std::string(106, 'p');
    const std::string name(107, 'n');
    struct Case {
        std::string value;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"/run/systemd/notify", "/run/systemd/notify\0"s},
        {"@/org/example/notify", "\0/org/example/notify"s},
        {path, path + '\0'},
        {path + "p", std::nullopt},
        {"@" + name, '\0' + name},
        {"@" + name + "n", std::nullopt},
        {"", std::nullopt},
        {"run/notify", std::nullopt},
        {"vsock:2:1234", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(notifySocketAddress(c.value), c.address) << c.value;
}

}  // namespace
}  // namespace qv::platform
