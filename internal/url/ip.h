// IP addresses and CIDR ranges in their text forms: the check of a bracketed
// URL host and the address rules of the proxy exclusions. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::url {

// An address in 16-byte form; an IPv4 address is held IPv4-mapped
// (::ffff:a.b.c.d), so that both spellings of it compare equal.
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};

    bool isV4() const;        // IPv4, or IPv4-mapped IPv6
    bool isLoopback() const;  // 127.0.0.0/8 or ::1
    bool operator==(const IpAddress&) const = default;
};

// Dotted IPv4 ("10.0.0.1", four decimal fields without leading zeros) or IPv6
// (RFC 4291 text form, a trailing dotted IPv4 allowed, no zone).
std::optional<IpAddress> parseIp(std::string_view text);

// A range "address/bits". An IPv4 range holds only IPv4 addresses; an IPv6 range
// whose network part is IPv4-mapped holds the IPv4 addresses under it, and any
// other IPv6 range holds IPv6 addresses only.
struct IpNetwork {
    IpAddress network;     // masked to the prefix
    int prefixBits = 0;    // counted over the 16-byte form (an IPv4 /n is 96 + n)

    bool contains(const IpAddress& address) const;
};

std::optional<IpNetwork> parseCidr(std::string_view text);

}  // namespace qv::url
