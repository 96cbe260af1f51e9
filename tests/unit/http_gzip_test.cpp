// Unpacking gzip bodies piece by piece, against zlib's own deflate.
#include "internal/http/detail/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace qv::http {
namespace {

// One gzip member holding data; name, when given, goes into the header.
std::string gzipMember(std::string_view data, const char* name = nullptr) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    if (name) {
        header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
        header.hcrc = 1;
        EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    }
    std::string out(deflateBound(&z, data.size()) + 64 + (name ? std::strlen(name) : 0), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Some text that packs well, and bytes that barely pack at all.
std::string sample(std::size_t size) {
    std::string s;
    s.reserve(size);
    std::uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245 + 12345;
        s += (s.size() / 4096) % 2 ? static_cast<char>(x >> 24) : "data: {\"delta\":\"token\"}\n"[s.size() % 25];
    }
    return s;
}

struct Unpacked {
    std::string body;
    Status status;
};

// Feeds body in pieces of pieceSize bytes (the whole body at once for 0).
Unpacked unpack(std::string_view body, std::size_t pieceSize = 0) {
    Gunzip gunzip;
    Unpacked result;
    if (pieceSize == 0) pieceSize = body.size() + 1;
    for (std::size_t at = 0; at < body.size(); at += pieceSize) {
        result.status = gunzip.feed(body.substr(at, pieceSize), result.body);
        if (!result.status) return result;
    }
    result.status = gunzip.finish();
    return result;
}

std::string errorText(const Unpacked& u) {
    return u.status.ok() ? "(no error)" : u.status.error().text();
}

TEST(Gunzip, RoundTripsWhateverThePieceSize) {
    for (std::size_t size : {0u, 1u, 100u, 70000u, 1u << 20}) {
        const std::string data = sample(size);
        const std::string packed = gzipMember(data);
        for (std::size_t piece : {0u, 1u, 7u, 10u, 11u, 4096u, 16384u}) {
            if (piece == 1 && size > 70000) continue;  // a byte at a time proves nothing more on a megabyte
            Unpacked u = unpack(packed, piece);
            ASSERT_TRUE(u.status.ok()) << errorText(u) << " size " << size << " piece " << piece;
            ASSERT_EQ(u.body, data) << "size " << size << " piece " << piece;
        }
    }
}

TEST(Gunzip, ReadsConcatenatedMembersAsOneStream) {
    const std::string packed = gzipMember("hello, ") + gzipMember("") + gzipMember("world", "w.txt") +
                               gzipMember(sample(50000));
    for (std::size_t piece : {0u, 1u, 3u, 13u, 1000u}) {
        Unpacked u = unpack(packed, piece);
        ASSERT_TRUE(u.status.ok()) << errorText(u) << " piece " << piece;
        EXPECT_EQ(u.body, "hello, world" + sample(50000)) << "piece " << piece;
    }
}

TEST(Gunzip, AnEmptyBodyIsAnEmptyStream) {
    Unpacked u = unpack("");
    EXPECT_TRUE(u.status.ok());
    EXPECT_EQ(u.body, "");
}

TEST(Gunzip, ABodyCutAnywhereIsAnUnexpectedEnd) {
    const std::string packed = gzipMember("a short answer that packs", "name.json");
    const std::string twoMembers = gzipMember("one") + gzipMember("two");
    for (const std::string& whole : {packed, twoMembers}) {
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            if (whole == twoMembers && cut == twoMembers.size() / 2) continue;  // ends between the members
            for (std::size_t piece : {0u, 1u}) {
                Unpacked u = unpack(std::string_view(whole).substr(0, cut), piece);
                EXPECT_EQ(errorText(u), "unexpected EOF") << "cut at " << cut << " of " << whole.size();
            }
        }
    }
    EXPECT_TRUE(unpack(std::string_view(twoMembers).substr(0, twoMembers.size() / 2)).status.ok());
}

TEST(Gunzip, NamesDamage) {
    const std::string packed = gzipMember("some answer body, long enough to pack");
    auto damaged = [&](std::size_t at, char value) {
        std::string copy = packed;
        copy[at] = value;
        return copy;
    };
    struct Case {
        std::string name;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {"not gzip", "{\"models\":[\"a\",\"b\"]}", "gzip: invalid header"},
        {"short and not gzip", "ok", "unexpected EOF"},
        {"wrong method", damaged(2, 7), "gzip: invalid header"},
        {"data checksum", damaged(packed.size() - 8, static_cast<char>(packed[packed.size() - 8] ^ 1)),
         "gzip: invalid checksum"},
        {"length", damaged(packed.size() - 1, 1), "gzip: invalid checksum"},
        {"reserved block type", damaged(10, 0x07), "flate: corrupt input before offset 11"},
        {"garbage after a member", packed + "<html>not gzip</html>", "gzip: invalid header"},
        {"a few bytes after a member", packed + "\r\n", "unexpected EOF"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {0u, 1u}) EXPECT_EQ(errorText(unpack(c.body, piece)), c.error) << c.name;
    }
}

TEST(Gunzip, StaysFailedAfterDamage) {
    Gunzip gunzip;
    std::string out;
    Status first = gunzip.feed("this is plainly not gzip", out);
    ASSERT_FALSE(first.ok());
    Status again = gunzip.feed(gzipMember("fine"), out);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), first.error().text());
    EXPECT_FALSE(gunzip.finish().ok());
}

TEST(Gunzip, AppendsToWhatTheBufferHolds) {
    Gunzip gunzip;
    std::string out = "kept:";
    ASSERT_TRUE(gunzip.feed(gzipMember("added"), out).ok());
    ASSERT_TRUE(gunzip.finish().ok());
    EXPECT_EQ(out, "kept:added");
}

}  // namespace
}  // namespace qv::http
