/*
 * Turns dotted IPv4, IPv6 and CIDR texts into one 16-byte form and tests addresses against ranges.
 * parseIp chooses the parser by whether the text has a colon, and IPv4 results go through
 * mappedV4, so comparison and masking need no second version for four bytes. parseCidr builds on
 * parseIp and clears the bits beyond the prefix, and contains compares only the bits within it.
 * Malformed text yields an empty optional.
 */
#include "internal/url/ip.h"

#include <cstring>

#include "internal/text/ascii.h"
#include "internal/text/hex.h"

namespace qv::url {
namespace {

// Four decimal fields of at most 255, none with a leading zero.
bool parseDotted(std::string_view s, std::uint8_t* out) {
    // Fields are written to out as they are read, so after a failure out may be partly filled.
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (s.empty() || s[0] != '.') return false;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        int value = 0;
        while (n < s.size() && text::isAsciiDigit(s[n])) {
            // Refusing a fourth digit also keeps value at 999 or less, so it cannot overflow.
            if (n == 3) return false;
            value = value * 10 + (s[n] - '0');
            ++n;
        }
        if (n == 0 || value > 255 || (n > 1 && s[0] == '0')) return false;
        out[field] = static_cast<std::uint8_t>(value);
        s.remove_prefix(n);
    }
    return s.empty();
}

IpAddress mappedV4(const std::uint8_t* v4) {
    IpAddress a;
    a.bytes[10] = a.bytes[11] = 0xff;
    std::memcpy(&a.bytes[12], v4, 4);
    return a;
}

std::optional<IpAddress> parseV6(std::string_view s) {
    IpAddress a;
    int i = 0;          // next byte to fill
    int ellipsis = -1;  // byte index where "::" stands
    // A leading "::" is taken off here because the loop expects each turn to begin with a group.
    if (s.substr(0, 2) == "::") {
        ellipsis = 0;
        s.remove_prefix(2);
        if (s.empty()) return a;
    }
    while (i < 16) {
        std::size_t n = 0;
        int value = 0;
        while (n < s.size() && text::isHexDigit(s[n])) {
            value = value * 16 + text::hexDigitValue(s[n]);
            if (++n > 4) return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        // The digits read so far were a decimal field, not a hex group; value is dropped and
        // parseDotted starts again from the field's first digit.
        if (n < s.size() && s[n] == '.') {
            // A dotted IPv4 may only fill the last four bytes.
            if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
            if (!parseDotted(s, &a.bytes[i])) return std::nullopt;
            i += 4;
            s = {};
            break;
        }
        a.bytes[i] = static_cast<std::uint8_t>(value >> 8);
        a.bytes[i + 1] = static_cast<std::uint8_t>(value);
        i += 2;
        s.remove_prefix(n);
        if (s.empty()) break;
        // A single colon at the end, as in "1:", promises a group that does not follow.
        if (s[0] != ':' || s.size() == 1) return std::nullopt;
        s.remove_prefix(1);
        if (s[0] == ':') {
            if (ellipsis >= 0) return std::nullopt;
            ellipsis = i;
            s.remove_prefix(1);
            if (s.empty()) break;
        }
    }
    // Text remaining after sixteen bytes means too many groups.
    if (!s.empty()) return std::nullopt;
    if (i < 16) {
        if (ellipsis < 0) return std::nullopt;
        // Moves the groups after "::" to the end and zeroes the gap. "1::2" leaves i at 4 and
        // ellipsis at 2, so the two tail bytes go to 14 and 15, and bytes 2 to 13 become zero. The
        // ranges can overlap, hence memmove.
        int tail = i - ellipsis;
        std::memmove(&a.bytes[16 - tail], &a.bytes[ellipsis], tail);
        std::memset(&a.bytes[ellipsis], 0, 16 - i);
    } else if (ellipsis >= 0) {
        return std::nullopt;  // "::" must stand for at least one group
    }
    return a;
}

}  // namespace

bool IpAddress::isV4() const {
    for (int k = 0; k < 10; ++k)
        if (bytes[k] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IpAddress::isLoopback() const {
    if (isV4()) return bytes[12] == 127;
    static constexpr IpAddress kLoopbackV6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    return *this == kLoopbackV6;
}

std::optional<IpAddress> parseIp(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parseV6(text);
    std::uint8_t v4[4];
    if (!parseDotted(text, v4)) return std::nullopt;
    return mappedV4(v4);
}

bool IpNetwork::contains(const IpAddress& address) const {
    // Without this test ::/0 would take in every IPv4 address through its mapped form.
    if (network.isV4() != address.isV4()) return false;
    int whole = prefixBits / 8;
    if (std::memcmp(network.bytes.data(), address.bytes.data(), whole) != 0) return false;
    int rest = prefixBits % 8;
    // Returning here also keeps a full 128-bit prefix from reading bytes[16], past the end.
    if (rest == 0) return true;
    std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (network.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<IpNetwork> parseCidr(std::string_view text) {
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view addressText = text.substr(0, slash);
    std::string_view bitsText = text.substr(slash + 1);
    auto address = parseIp(addressText);
    if (!address || bitsText.empty()) return std::nullopt;
    bool dotted = addressText.find(':') == std::string_view::npos;
    int limit = dotted ? 32 : 128;
    int bits = 0;
    for (char c : bitsText) {
        if (!text::isAsciiDigit(c)) return std::nullopt;
        bits = bits * 10 + (c - '0');
        // Checking after each digit stops a long number before bits can overflow.
        if (bits > limit) return std::nullopt;
    }
    IpNetwork net;
    net.prefixBits = dotted ? 96 + bits : bits;
    net.network = *address;
    for (int bit = net.prefixBits; bit < 128; ++bit)
        net.network.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    return net;
}

}  // namespace qv::url
