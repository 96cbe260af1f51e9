#include "internal/text/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qv::text {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word-at-a-time codec below assembles bytes in little-endian order");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Character value of every byte, kNotInAlphabet for the rest.
constexpr std::array<std::uint8_t, 256> kValue = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(kNotInAlphabet);
    for (std::uint8_t v = 0; v < 64; ++v) t[static_cast<unsigned char>(kAlphabet[v])] = v;
    return t;
}();

// Two characters for every 12 bits: the encoder does one lookup per two
// characters instead of one per character.
constexpr std::array<std::uint16_t, 4096> kPairs = [] {
    std::array<std::uint16_t, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v) {
        t[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                          static_cast<unsigned char>(kAlphabet[v & 63]) << 8);
    }
    return t;
}();

// For each of the four positions in a group, the character's value already
// shifted to where its bits land in the three output bytes (little-endian),
// so a group decodes with four lookups and three ORs. Bytes outside the
// alphabet carry kBad, which no valid group can produce.
constexpr std::uint32_t kBad = 0x01000000;
using GroupTable = std::array<std::uint32_t, 256>;
constexpr std::array<GroupTable, 4> kGroup = [] {
    std::array<GroupTable, 4> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const std::uint32_t v = kValue[c];
        if (v == kNotInAlphabet) {
            for (auto& table : t) table[c] = kBad;
            continue;
        }
        t[0][c] = v << 2;
        t[1][c] = (v >> 4) | ((v & 0x0F) << 12);
        t[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        t[3][c] = v << 16;
    }
    return t;
}();

inline std::uint32_t group(const unsigned char* s) {
    return kGroup[0][s[0]] | kGroup[1][s[1]] | kGroup[2][s[2]] | kGroup[3][s[3]];
}

inline std::uint64_t eightChars(const unsigned char* s) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    w = __builtin_bswap64(w);  // the first byte in the top bits
    return static_cast<std::uint64_t>(kPairs[(w >> 52) & 0xFFF]) |
           static_cast<std::uint64_t>(kPairs[(w >> 40) & 0xFFF]) << 16 |
           static_cast<std::uint64_t>(kPairs[(w >> 28) & 0xFFF]) << 32 |
           static_cast<std::uint64_t>(kPairs[(w >> 16) & 0xFFF]) << 48;
}

bool isLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// Writes the base64EncodedSize(bytes.size()) characters of bytes to out.
void encode(std::string_view bytes, char* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Each step reads eight bytes and uses six of them.
    for (; n - i >= 14; i += 12, out += 16) {
        const std::uint64_t a = eightChars(s + i), b = eightChars(s + i + 6);
        std::memcpy(out, &a, 8);
        std::memcpy(out + 8, &b, 8);
    }
    for (; n - i >= 3; i += 3, out += 4) {
        const unsigned v = s[i] << 16 | s[i + 1] << 8 | s[i + 2];
        const std::uint32_t four = kPairs[v >> 12] | static_cast<std::uint32_t>(kPairs[v & 0xFFF]) << 16;
        std::memcpy(out, &four, 4);
    }
    if (n - i == 2) {
        const unsigned v = s[i] << 16 | s[i + 1] << 8;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
    } else if (n - i == 1) {
        const unsigned v = s[i] << 16;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    }
}

// Room that decode needs in its output for n characters of text.
constexpr std::size_t decodedCapacity(std::size_t n) { return n / 4 * 3; }

// Decodes text into out, which has room for decodedCapacity(text.size())
// bytes; returns the number of bytes written and notes faults and line breaks
// in r.
std::size_t decode(std::string_view text, char* out, Base64Decoded& r) {
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    std::size_t size = 0;
    std::size_t si = 0;
    for (;;) {
        // Whole groups of plain alphabet characters, four groups a step. Each
        // group stores four bytes of which the fourth is overwritten by the next
        // group; keeping 20 characters in reserve keeps that byte inside out.
        while (len - si >= 20) {
            const std::uint32_t a = group(src + si), b = group(src + si + 4), c = group(src + si + 8),
                                d = group(src + si + 12);
            if ((a | b | c | d) & kBad) break;
            char* o = out + size;
            std::memcpy(o, &a, 4);
            std::memcpy(o + 3, &b, 4);
            std::memcpy(o + 6, &c, 4);
            std::memcpy(o + 9, &d, 4);
            size += 12;
            si += 16;
        }
        if (si == len) return size;

        // One group the careful way: line breaks, padding, faults and the end.
        std::uint8_t v[4] = {0, 0, 0, 0};
        int count = 4;
        for (int j = 0; j < 4; ++j) {
            if (si == len) {
                if (j == 0) return size;
                r.faultAt = si - j;
                return size;
            }
            const unsigned char in = src[si++];
            if (kValue[in] != kNotInAlphabet) {
                v[j] = kValue[in];
                continue;
            }
            if (isLineBreak(in)) {
                r.lineBreaks = true;
                --j;
                continue;
            }
            if (in != '=' || j < 2) {
                r.faultAt = si - 1;
                return size;
            }
            if (j == 2) {  // a second "=" must follow, line breaks aside
                while (si < len && isLineBreak(src[si])) {
                    r.lineBreaks = true;
                    ++si;
                }
                if (si == len) {
                    r.faultAt = len;
                    return size;
                }
                if (src[si] != '=') {
                    r.faultAt = si - 1;
                    return size;
                }
                ++si;
            }
            while (si < len && isLineBreak(src[si])) {
                r.lineBreaks = true;
                ++si;
            }
            if (si < len) r.faultAt = si;  // something after the padding
            count = j;
            break;
        }
        const std::uint32_t bits = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
        char* o = out + size;
        o[0] = static_cast<char>(bits >> 16);
        if (count >= 3) o[1] = static_cast<char>(bits >> 8);
        if (count == 4) o[2] = static_cast<char>(bits);
        size += count - 1;
        if (r.faultAt || count < 4) return size;
    }
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    out.resize(at + base64EncodedSize(bytes.size()));
    encode(bytes, out.data() + at);
}

Base64Decoded base64Decode(std::string_view text, std::string& out) {
    Base64Decoded r;
    out.resize(decodedCapacity(text.size()));
    out.resize(decode(text, out.data(), r));
    return r;
}

}  // namespace qv::text
