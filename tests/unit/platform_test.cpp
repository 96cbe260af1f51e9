#include "internal/platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace qv::platform {
namespace {

std::string hex(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(PlatformSha1, MatchesKnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // The opening handshake's example key with the protocol's fixed suffix.
        {"dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
         "b37a4f2cc0624f1690f64606cf385945b2bec4ea"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(sha1(c.input)), c.digest) << "input of " << c.input.size() << " bytes";
    }
}

TEST(PlatformRandomBytes, FillsEveryByteAndDiffersBetweenCalls) {
    std::array<std::uint8_t, 64> a{}, b{};
    randomBytes(a.data(), a.size());
    randomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    // 64 random bytes all zero, or a zero tail, would mean the buffer was not filled.
    EXPECT_FALSE(std::all_of(a.begin() + 48, a.end(), [](std::uint8_t x) { return x == 0; }));
}

// Only whole pages inside the range go: the bytes on either side of it, on
// the pages it starts and ends in, keep what they held.
TEST(PlatformReleasePages, KeepsEveryByteOutsideTheRange) {
    constexpr std::size_t kSpan = 256 * 1024;  // several pages of any size the systems use
    std::string buffer(kSpan, 'x');
    struct Range {
        std::size_t from, size;
    };
    const Range ranges[] = {{0, 0}, {100, 50}, {100, kSpan - 300}, {4095, 8194}, {70001, 65536}};
    for (const Range& r : ranges) {
        std::fill(buffer.begin(), buffer.end(), 'x');
        releasePages(buffer.data() + r.from, r.size);
        const std::string before = buffer.substr(0, r.from);
        const std::string after = buffer.substr(r.from + r.size);
        EXPECT_EQ(before, std::string(r.from, 'x')) << r.from << "+" << r.size;
        EXPECT_EQ(after, std::string(kSpan - r.from - r.size, 'x')) << r.from << "+" << r.size;
    }
}

#ifndef _WIN32
// The advice covers the whole 2 MiB pages inside the room and nothing beyond
// it, as the kernel's map of the process shows ("hg" among a mapping's flags).
TEST(PlatformPreferHugePages, AdvisesTheWholeHugePagesInsideTheRoom) {
    std::ifstream offered("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(offered, modes) || modes.find("[never]") != std::string::npos) {
        GTEST_SKIP() << "this system offers no huge pages";
    }
    std::string room;
    room.reserve(9 << 20);
    const auto begin = reinterpret_cast<std::uintptr_t>(room.data());
    const auto end = begin + room.capacity();
    preferHugePages(room.data(), room.capacity());

    std::ifstream maps("/proc/self/smaps");
    std::uintptr_t from = 0, to = 0, advised = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, stop = 0;
        if (std::sscanf(line.c_str(), "%zx-%zx ", &start, &stop) == 2) {  // a mapping starts
            from = start;
            to = stop;
            continue;
        }
        if (!line.starts_with("VmFlags:") || line.find(" hg") == std::string::npos) continue;
        if (to <= begin || from >= end) continue;
        EXPECT_GE(from, begin);
        EXPECT_LE(to, end);
        EXPECT_EQ(from % (2 << 20), 0u);
        advised += to - from;
    }
    EXPECT_GE(advised, std::uintptr_t(6) << 20);  // 9 MiB anywhere holds at least 3 whole huge pages
}
#endif

TEST(PlatformEnvironmentVariable, ReadsWhatTheCLibrarySeesAndEmptyWhenUnset) {
    EXPECT_EQ(environmentVariable("QV_PLATFORM_TEST_NEVER_SET"), "");
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(environmentVariable("PATH"), path);
}

// The network settings take an empty variable for an unset one and a set one
// byte for byte, blanks and backslashes of a Windows path included.
TEST(PlatformEnvironmentVariable, SetAndEmptyVariables) {
    static char set[] = "QV_PLATFORM_TEST_SET=C:\\ca dir\\ca.pem ";
    static char empty[] = "QV_PLATFORM_TEST_EMPTY=";
    ASSERT_EQ(putenv(set), 0);
    ASSERT_EQ(putenv(empty), 0);
    EXPECT_EQ(environmentVariable("QV_PLATFORM_TEST_SET"), "C:\\ca dir\\ca.pem ");
    EXPECT_EQ(environmentVariable("QV_PLATFORM_TEST_EMPTY"), "");
}

// The local clock must agree with the C library's idea of local time (month
// counted from 1, year in full, the machine's zone); a reading taken on either
// side of ours guards against a second ticking over in between.
TEST(PlatformLocalNow, AgreesWithTheCLibrarysLocalTime) {
    auto cLocal = [] {
        std::time_t now = std::time(nullptr);
        std::tm tm = *std::localtime(&now);
        return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    };
    auto same = [](const LocalTime& x, const LocalTime& y) {
        return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
               x.minute == y.minute && x.second == y.second;
    };
    LocalTime before = cLocal();
    LocalTime ours = localNow();
    LocalTime after = cLocal();
    auto show = [](const LocalTime& t) {
        char text[80];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        return std::string(text);
    };
    EXPECT_TRUE(same(ours, before) || same(ours, after)) << show(ours) << " vs " << show(before);
}

}  // namespace
}  // namespace qv::platform

#include "internal/platform/service_setup.h"

namespace qv::platform {
namespace {

TEST(VirtualAccount, SidAsWindowsDerivesIt) {
    // Windows' own: the account of the TrustedInstaller service; the name's
    // case does not count.
    EXPECT_EQ(virtualAccountSid("TrustedInstaller"), "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    EXPECT_EQ(virtualAccountSid("trustedinstaller"), virtualAccountSid("TRUSTEDINSTALLER"));
}

}  // namespace
}  // namespace qv::platform
