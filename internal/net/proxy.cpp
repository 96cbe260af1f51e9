#include "internal/net/proxy.h"

#include <initializer_list>
#include <string_view>

#include "internal/text/ascii.h"
#include "internal/text/quote.h"
#include "internal/url/ip.h"

namespace qv::net {
namespace {

using text::equalsIgnoringCase;
using text::lowerAscii;
using text::trimSpace;

struct HostPort {
    std::string_view host;
    std::string_view port;
};

// "host:port" or "[host]:port" with the port after the last colon; refuses a
// missing port, stray brackets and, outside brackets, a second colon.
std::optional<HostPort> splitHostPort(std::string_view s) {
    std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::size_t noOpen = 0, noClose = 0;  // positions from which no bracket may follow
    if (s[0] == '[') {
        std::size_t close = s.find(']');
        if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
        host = s.substr(1, close - 1);
        noOpen = 1;
        noClose = close + 1;
    } else {
        host = s.substr(0, colon);
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (s.find('[', noOpen) != std::string_view::npos || s.find(']', noClose) != std::string_view::npos) return std::nullopt;
    return HostPort{host, s.substr(colon + 1)};
}

// One NO_PROXY entry (trimmed, not empty and not "*"); std::nullopt for one
// that can match nothing.
std::optional<ProxyExclusion> parseExclusion(std::string_view entry) {
    if (auto range = url::parseCidr(entry)) return ProxyExclusion{*range, ""};
    // Addresses and ranges are read in either case; names compare without regard to it.
    std::string_view host = entry, port;
    if (auto split = splitHostPort(entry)) {
        if (split->host.empty()) return std::nullopt;  // ":80" names no host
        host = split->host;
        port = split->port;
    }
    if (auto address = url::parseIp(host)) return ProxyExclusion{*address, std::string(port)};
    if (auto range = url::parseCidr(host)) return ProxyExclusion{*range, std::string(port)};
    // "example.com" covers itself and its subdomains; ".example.com" and
    // "*.example.com" only the subdomains.
    if (host.substr(0, 2) == "*.") host.remove_prefix(1);
    return ProxyExclusion{lowerAscii(host), std::string(port)};
}

// The destination as the exclusions see it: lower-case host, its address when it
// is one, and its port (the scheme's default when the URL names none).
struct Destination {
    std::string host;
    std::optional<url::IpAddress> ip;
    std::string port;
};

bool excludes(const ProxyExclusion& exclusion, const Destination& d) {
    if (!exclusion.port.empty() && exclusion.port != d.port) return false;
    if (auto* address = std::get_if<url::IpAddress>(&exclusion.host)) return d.ip && *address == *d.ip;
    if (auto* range = std::get_if<url::IpNetwork>(&exclusion.host)) return d.ip && range->contains(*d.ip);
    const std::string& name = std::get<std::string>(exclusion.host);
    if (!d.host.ends_with(name)) return false;
    std::size_t before = d.host.size() - name.size();
    bool coversItself = name[0] != '.';
    return !coversItself || before == 0 || d.host[before - 1] == '.';
}

bool isOneOf(const std::string& scheme, std::initializer_list<std::string_view> schemes) {
    for (std::string_view s : schemes)
        if (scheme == s) return true;
    return false;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a proxy value names its scheme: a scheme (a letter, then letters,
// digits, "+", "-" or ".") followed by "://". A proxy is always named by its
// host, so a scheme without "//" cannot introduce one; and "localhost:3128"
// or "user:pw@proxy:3128", which a URL parser reads as a scheme and an opaque
// rest, are a host and a port as users write them.
bool namesScheme(std::string_view value) {
    std::size_t end = value.find("://");
    if (end == std::string_view::npos || end == 0 || !isAsciiLetter(value[0])) return false;
    for (char c : value.substr(0, end))
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A proxy value as the environment gives it. One that names no scheme is read
// as "http://" + value; when that does not parse either, the value as it
// stands decides (an error, or a URL whose scheme no proxy has).
ProxyChoice parseProxy(const std::string& value) {
    if (!namesScheme(value)) {
        auto withScheme = url::parse("http://" + value);
        if (withScheme.ok()) return std::optional<url::Url>(std::move(*withScheme));
    }
    auto parsed = url::parse(value);
    if (!parsed.ok())
        return Error::wrap("invalid proxy address " + text::quote(url::redactText(value)) + ": ", parsed.error());
    return std::optional<url::Url>(std::move(*parsed));
}

ProxyChoice requireScheme(ProxyChoice proxy, std::initializer_list<std::string_view> accepted) {
    if (!proxy.ok() || !*proxy) return proxy;
    const std::string& scheme = (*proxy)->scheme;
    if (!isOneOf(scheme, accepted)) return Error("proxy: unknown scheme: " + scheme);
    return proxy;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromVariables(const std::function<std::string(const char*)>& getenv) {
    auto either = [&](const char* upper, const char* lower) {
        std::string value = getenv(upper);
        return value.empty() ? getenv(lower) : value;
    };
    return {either("HTTP_PROXY", "http_proxy"), either("HTTPS_PROXY", "https_proxy"), either("NO_PROXY", "no_proxy")};
}

ProxyRules::ProxyRules(const ProxyEnvironment& env) {
    if (!env.httpProxy.empty()) http_ = parseProxy(env.httpProxy);
    if (!env.httpsProxy.empty()) https_ = parseProxy(env.httpsProxy);
    std::string_view noProxy = env.noProxy;
    while (!noProxy.empty()) {
        std::size_t comma = noProxy.find(',');
        std::string_view entry = trimSpace(noProxy.substr(0, comma));
        noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") excludesAll_ = true;
        else if (auto exclusion = parseExclusion(entry)) exclusions_.push_back(std::move(*exclusion));
    }
}

// Whether destination is reached directly: localhost, loopback addresses and
// whatever the exclusions match.
bool ProxyRules::goesDirect(const url::Url& destination) const {
    std::string hostname = destination.hostname();
    // A host that cannot be written back as host and port is never proxied.
    if (hostname.find_first_of("[]") != std::string_view::npos) return true;
    Destination d;
    d.host = lowerAscii(trimSpace(hostname));
    d.port = destination.port();
    if (d.port.empty()) d.port = destination.scheme == "https" ? "443" : "80";
    d.ip = url::parseIp(hostname);
    if (d.host == "localhost" || (d.ip && d.ip->isLoopback()) || excludesAll_) return true;
    for (const ProxyExclusion& exclusion : exclusions_)
        if (excludes(exclusion, d)) return true;
    return false;
}

ProxyChoice ProxyRules::environmentProxy(const url::Url& destination) const {
    const ProxyChoice* choice = nullptr;
    if (destination.scheme == "https") choice = &https_;
    else if (destination.scheme == "http") choice = &http_;
    // The exclusions come first: a bad proxy value only fails requests that would use it.
    if (!choice || (choice->ok() && !**choice) || goesDirect(destination)) return std::optional<url::Url>{};
    return *choice;
}

ProxyChoice proxyFor(const ProxyRules& rules, const url::Url& destination) {
    return requireScheme(rules.environmentProxy(destination), {"http", "https", "socks5", "socks5h"});
}

ProxyChoice relayProxyFor(const ProxyRules& rules, const url::Url& relayUrl) {
    url::Url destination = relayUrl;
    if (destination.scheme == "ws") destination.scheme = "http";
    else if (destination.scheme == "wss") destination.scheme = "https";
    return requireScheme(rules.environmentProxy(destination), {"http", "socks5"});
}

}  // namespace qv::net
