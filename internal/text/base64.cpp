#include "internal/text/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_BASE64_SSSE3 1
#endif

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

// Groups that must remain for a sixteen-character step of decodeWide.
constexpr std::size_t kWideDecodeGroups = 6;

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

// Writes the four characters of the three bytes at s.
void encodeGroup(const unsigned char* s, char* out) {
    const unsigned v = s[0] << 16 | s[1] << 8 | s[2];
    const std::uint32_t four = kPairs[v >> 12] | static_cast<std::uint32_t>(kPairs[v & 0xFFF]) << 16;
    std::memcpy(out, &four, 4);
}

#ifdef QV_BASE64_SSSE3
// Twelve bytes to sixteen characters at a time with byte shuffles: the body of
// every large answer passes through here, and the table walk above costs
// about four times as much. Reads sixteen bytes per step, so it stops while
// at least four remain; returns the number of bytes encoded.
__attribute__((target("ssse3"))) std::size_t encodeWide(const unsigned char* s, std::size_t n, char* out) {
    // Each 32-bit lane gets the bytes b1 b0 b2 b1 of its group, so that the
    // four 6-bit values can be moved into place with two multiplications.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // The offset from a 6-bit value to its character, by the value's range:
    // 0-25 'A', 26-51 'a', 52-61 '0', 62 '+', 63 '/'.
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; n - i >= 16; i += 12, out += 16) {
        const __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), spread);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(high, low);
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    }
    return i;
}

// Sixteen characters to twelve bytes at a time: every request body passes
// through here. A step stores sixteen bytes, of which the last four are the
// next step's to overwrite; it runs only while at least kWideDecodeGroups
// groups remain, so that the store stays within the room of the groups left
// and, when out is src or lies before it, ends before the next step's
// characters begin. Stops before the first step that holds anything but
// alphabet characters and leaves it to the table walk; returns the number of
// groups decoded.
__attribute__((target("ssse3"))) std::size_t decodeWide(const unsigned char* src, std::size_t count, char* out) {
    // A character is in the alphabet when the bits its low nibble selects
    // and those its high nibble selects have nothing in common.
    const __m128i lowBits = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highBits = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10);
    // The offset from a character to its value, by its high nibble ('/'
    // shares its nibble with '+' and is moved to index 1).
    const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // Three bytes of each 32-bit lane, first byte first, and four left over.
    const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t g = 0;
    for (; count - g >= kWideDecodeGroups; g += 4) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * g));
        const __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
        const __m128i clash = _mm_and_si128(_mm_shuffle_epi8(lowBits, _mm_and_si128(chars, nibble)),
                                            _mm_shuffle_epi8(highBits, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xFFFF) break;
        const __m128i slash = _mm_cmpeq_epi8(chars, _mm_set1_epi8('/'));
        const __m128i values = _mm_add_epi8(chars, _mm_shuffle_epi8(shifts, _mm_add_epi8(slash, high)));
        // Pairs of 6-bit values into 12 bits, pairs of those into 24.
        const __m128i twelve = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i bits = _mm_madd_epi16(twelve, _mm_set1_epi32(0x00011000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * g), _mm_shuffle_epi8(bits, pack));
    }
    return g;
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// Decodes whole groups of alphabet characters from src to out, where out is
// src or lies before it, until count groups are done or a group holds
// anything else; returns the number of groups decoded.
std::size_t decodePlainGroups(const unsigned char* src, std::size_t count, char* out) {
    std::size_t g = 0;
#ifdef QV_BASE64_SSSE3
    if (count >= kWideDecodeGroups && hasSsse3()) g = decodeWide(src, count, out);
#endif
    // Four groups a step, each storing four bytes of which the fourth is the
    // first of the next group's: every group is read before any is stored, and
    // the stores end before the next step's characters begin.
    for (; count - g >= 4; g += 4) {
        const unsigned char* s = src + 4 * g;
        const std::uint32_t a = group(s), b = group(s + 4), c = group(s + 8), d = group(s + 12);
        if ((a | b | c | d) & kBad) break;
        char* o = out + 3 * g;
        std::memcpy(o, &a, 4);
        std::memcpy(o + 3, &b, 4);
        std::memcpy(o + 6, &c, 4);
        std::memcpy(o + 9, &d, 3);
    }
    for (; g < count; ++g) {
        const std::uint32_t a = group(src + 4 * g);
        if (a & kBad) break;
        std::memcpy(out + 3 * g, &a, 3);
    }
    return g;
}

bool isLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// Writes the base64EncodedSize(bytes.size()) characters of bytes to out.
void encode(std::string_view bytes, char* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
#ifdef QV_BASE64_SSSE3
    if (n >= 16 && hasSsse3()) {
        i = encodeWide(s, n, out);
        out += i / 3 * 4;
    }
#endif
    // Each step reads eight bytes and uses six of them.
    for (; n - i >= 14; i += 12, out += 16) {
        const std::uint64_t a = eightChars(s + i), b = eightChars(s + i + 6);
        std::memcpy(out, &a, 8);
        std::memcpy(out + 8, &b, 8);
    }
    for (; n - i >= 3; i += 3, out += 4) encodeGroup(s + i, out);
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
        const std::size_t plain = decodePlainGroups(src + si, (len - si) / 4, out + size);
        si += 4 * plain;
        size += 3 * plain;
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

void base64EncodeSlice(std::string_view bytes, std::size_t from, std::size_t count, char* out) {
    // A group cut by either end of the slice is written whole to the side and
    // the wanted characters taken from it; the groups between go straight out.
    auto partial = [&](std::size_t group, std::size_t skip, std::size_t take) {
        char four[4];
        encode(bytes.substr(group * 3, 3), four);
        std::memcpy(out, four + skip, take);
        out += take;
    };
    std::size_t group = from / 4;
    if (const std::size_t skip = from % 4; skip != 0 && count > 0) {
        const std::size_t take = std::min(count, 4 - skip);
        partial(group++, skip, take);
        count -= take;
    }
    const std::size_t whole = count / 4;
    if (whole > 0) {
        encode(bytes.substr(group * 3, whole * 3), out);
        out += whole * 4;
        group += whole;
    }
    if (count % 4 != 0) partial(group, 0, count % 4);
}

Base64Decoded base64Decode(std::string_view text, std::string& out) {
    Base64Decoded r;
    out.resize(decodedCapacity(text.size()));
    out.resize(decode(text, out.data(), r));
    return r;
}


std::optional<std::size_t> base64DecodeOver(char* text, std::size_t size, char* out) {
    if (size == 0) return 0;
    if (size % 4 != 0) return std::nullopt;
    const auto* src = reinterpret_cast<const unsigned char*>(text);
    const std::size_t groups = size / 4 - 1;  // the last one may be padded
    std::size_t done = decodePlainGroups(src, groups, out);
    if (done == groups) {
        const unsigned char* last = src + 4 * groups;
        const int chars = last[3] != '=' ? 4 : last[2] != '=' ? 3 : 2;
        std::uint32_t bits = 0;
        bool plain = true;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t v = i < chars ? kValue[last[i]] : 0;
            plain = plain && v != kNotInAlphabet;
            bits = bits << 6 | (v & 63);
        }
        if (plain) {
            const char three[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                                   static_cast<char>(bits)};
            std::memcpy(out + 3 * groups, three, chars - 1);
            return 3 * groups + chars - 1;
        }
    }
    // Put the text back, last group first: a group's characters land at or
    // after the bytes of the groups before it, which are still to be read.
    while (done > 0) {
        --done;
        unsigned char three[3];
        std::memcpy(three, out + 3 * done, 3);
        encodeGroup(three, text + 4 * done);
    }
    return std::nullopt;
}

std::size_t base64DecodePlainGroups(char* text, std::size_t size, char* out) {
    return 4 * decodePlainGroups(reinterpret_cast<const unsigned char*>(text), size / 4, out);
}

}  // namespace qv::text
