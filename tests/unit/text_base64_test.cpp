// Base64 as bodies, Basic credentials and the WebSocket handshake carry it.
#include "internal/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace qv::text {
namespace {

std::string referenceBase64(std::string_view in) {
    constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

std::string encode(std::string_view bytes) {
    std::string out = "held";
    appendBase64(out, bytes);
    EXPECT_EQ(out.substr(0, 4), "held");
    EXPECT_EQ(out.size(), 4 + base64EncodedSize(bytes.size()));
    return out.substr(4);
}

// Bytes, or "fault N".
std::string decode(std::string_view text) {
    std::string out = "held";
    const Base64Decoded d = base64Decode(text, out);
    if (d.faultAt) return "fault " + std::to_string(*d.faultAt);
    return out;
}

TEST(Base64, EncodesTheStandardVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(encode(bytes), text) << bytes;
        EXPECT_EQ(decode(text), bytes) << text;
    }
}

TEST(Base64, RoundTripsEveryLengthAcrossTheFastPaths) {
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        const std::string text = encode(bytes);
        ASSERT_EQ(text, referenceBase64(bytes)) << i;
        ASSERT_EQ(decode(text), bytes) << i;
        bytes += static_cast<char>(i * 37 + 11);
    }
}

TEST(Base64, DecodesLeniently) {
    EXPECT_EQ(decode("aGk="), "hi");
    EXPECT_EQ(decode("aGl="), "hi");  // bits beyond the last byte ignored
    EXPECT_EQ(decode("aG=="), "h");
    EXPECT_EQ(decode("aGk=\n"), "hi");
    EXPECT_EQ(decode("\r\na\nG\r\nk=\r\n"), "hi");
    EXPECT_EQ(decode("aG=\n="), "h");
    const std::string lines = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY\r\nWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\nd3h5eg==";
    EXPECT_EQ(decode(lines), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    std::string out;
    EXPECT_TRUE(base64Decode("aGk=\n", out).lineBreaks);
    EXPECT_FALSE(base64Decode("aGk=", out).lineBreaks);
}

TEST(Base64, ReportsWhereTheFaultWasFound) {
    struct Case {
        std::string text;
        int at;
    };
    const Case cases[] = {
        {"aGk", 0},       // ends inside a group: counted back over its characters
        {"hello", 4},     {"a", 0},          {"aGk=aGk=", 4},   // something after the padding
        {"aG-k", 2},      {"=", 0},          {"a===", 1},       {"aG=", 3},  // second "=" missing
        {"aG=x", 2},      {"aG=\nx", 3},     {"aGk=\nx", 5},    {"aGk=x", 4},
        {"aGk\n", 1},     {"\xc3\xa9", 0},   {"aGk=\x01", 4},
        {std::string(40, 'A') + "!" + std::string(20, 'A'), 40},  // inside the fast path
        {std::string(41, 'A'), 40},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text), "fault " + std::to_string(c.at)) << c.text;

    std::string out;
    EXPECT_EQ(base64Decode("aGk=aGk=", out).faultAt, 4u);
    EXPECT_EQ(out, "hi");  // the bytes before the fault
}

// Every byte value in every lane of a sixteen-character step, in texts long
// enough for the wide decoder and with the step early and late: an alphabet
// character decodes to the bytes of the reference form, anything else but a
// line break or "=" is a fault where it stands, both here and over the text.
TEST(Base64, JudgesEveryByteInEveryLaneOfAWideStep) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (int i = 0; i < 72; ++i) bytes += static_cast<char>(i * 89 + 5);
    const std::string text = referenceBase64(bytes);  // 96 characters
    for (int c = 0; c < 256; ++c) {
        if (c == '\n' || c == '\r' || c == '=') continue;
        const std::size_t value = kAlphabet.find(static_cast<char>(c));
        for (const std::size_t at : {0u, 5u, 10u, 15u, 16u, 37u, 63u, 72u}) {
            std::string changed = text;
            changed[at] = static_cast<char>(c);
            std::string want = "fault " + std::to_string(at);
            if (value != std::string_view::npos) {
                // The changed character's six bits, put into the reference bytes.
                std::string expected = bytes;
                const std::size_t bit = at * 6;
                for (std::size_t b = 0; b < 6; ++b) {
                    const std::size_t i = bit + b;
                    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
                    if (value & (0x20 >> b)) expected[i / 8] = static_cast<char>(expected[i / 8] | mask);
                    else expected[i / 8] = static_cast<char>(expected[i / 8] & ~mask);
                }
                want = expected;
            }
            ASSERT_EQ(decode(changed), want) << c << " at " << at;
            std::string buffer = changed;
            const std::optional<std::size_t> over = base64DecodeOver(buffer.data(), buffer.size(), buffer.data());
            if (value != std::string_view::npos) {
                ASSERT_TRUE(over.has_value()) << c << " at " << at;
                ASSERT_EQ(buffer.substr(0, *over), want) << c << " at " << at;
            } else {
                ASSERT_FALSE(over.has_value()) << c << " at " << at;
                ASSERT_EQ(buffer, changed) << c << " at " << at;
            }
        }
    }
}

// Every slice, of every length, around group boundaries and the padded end,
// is the matching run of the whole form.
TEST(Base64, EncodesAnySliceOfTheWholeForm) {
    for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 13u, 14u, 15u, 40u}) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 53 + 7);
        const std::string whole = referenceBase64(bytes);
        for (std::size_t from = 0; from <= whole.size(); ++from) {
            for (std::size_t count = 0; from + count <= whole.size(); ++count) {
                std::string slice(count + 1, '#');
                base64EncodeSlice(bytes, from, count, slice.data());
                ASSERT_EQ(slice, whole.substr(from, count) + "#") << n << " " << from << " " << count;
            }
        }
    }
}

// Decoding over the text: what base64Decode gives for plain texts; anything
// else is refused with the text put back byte for byte, also when the bytes
// start well before the text (as the front of a message does).
TEST(Base64, DecodesOverTheTextOrPutsItBack) {
    const std::string longText = referenceBase64(std::string(300, '\x9c'));
    const std::string cases[] = {
        "", "aGk=", "aGl=", "aG==", "Zm9vYmFy", longText,
        // and some that only base64Decode reads: line breaks, faults, a cut group
        "aGk", "aGk=\n", longText + "\n", longText.substr(0, 200) + "\r\n" + longText.substr(200),
        longText.substr(0, 77) + "-" + longText.substr(78), longText + "aGk=", "a===", "aG=x", "====",
        longText.substr(0, 396) + "aG=a", longText.substr(0, 399) + "=",
    };
    for (const std::size_t lead : {0u, 1u, 9u, 400u}) {
        for (const std::string& text : cases) {
            std::string buffer = std::string(lead, '{') + text;
            const std::optional<std::size_t> over = base64DecodeOver(buffer.data() + lead, text.size(), buffer.data());
            std::string want;
            const Base64Decoded d = base64Decode(text, want);
            if (!d.faultAt && !d.lineBreaks) {
                ASSERT_TRUE(over.has_value()) << text;
                EXPECT_EQ(buffer.substr(0, *over), want) << text;
            } else {
                ASSERT_FALSE(over.has_value()) << text;
                EXPECT_EQ(buffer.substr(lead), text) << lead;
            }
        }
    }
}

}  // namespace
}  // namespace qv::text
