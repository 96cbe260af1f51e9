// Which proxy, if any, carries a connection: the proxy variables of the
// environment, parsed once, and the rules that pick one for a destination.
// Pure code: the variables come from whoever reads the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/errors/error.h"
#include "internal/url/ip.h"
#include "internal/url/url.h"

namespace qv::net {

// The proxy variables of the environment, as they read.
struct ProxyEnvironment {
    std::string httpProxy;   // HTTP_PROXY, else http_proxy when HTTP_PROXY is empty or unset
    std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
    std::string noProxy;     // NO_PROXY, else no_proxy
    static ProxyEnvironment fromVariables(const std::function<std::string(const char*)>& getenv);
};

// A proxy variable's value as a proxy: its URL, std::nullopt when the value
// is empty, or the error of a value that names no proxy.
using ProxyChoice = Result<std::optional<url::Url>>;

// One NO_PROXY entry as read: an address, a range, or a lower-case name
// (which covers its subdomains, and itself too unless it starts with "."),
// with the port it is limited to ("" for any).
struct ProxyExclusion {
    std::variant<url::IpAddress, url::IpNetwork, std::string> host;
    std::string port;
};

// The proxy environment parsed once, so that picking the proxy for a
// destination parses nothing. Without an environment (default), every
// destination goes direct.
class ProxyRules {
public:
    ProxyRules() = default;
    explicit ProxyRules(const ProxyEnvironment& env);

    // The proxy that the environment names for an http or https destination,
    // whatever the proxy's scheme; std::nullopt for any other destination, for
    // localhost and loopback addresses, and for those NO_PROXY excludes. The
    // error of a bad value shows only for destinations that would use it.
    ProxyChoice environmentProxy(const url::Url& destination) const;

private:
    ProxyChoice http_ = std::optional<url::Url>{};
    ProxyChoice https_ = std::optional<url::Url>{};
    bool excludesAll_ = false;  // NO_PROXY holds "*"
    std::vector<ProxyExclusion> exclusions_;

    bool goesDirect(const url::Url& destination) const;
};

// The proxy for a request to destination (scheme http/https), or std::nullopt for a
// direct connection. A proxy value that does not begin with "scheme://" counts
// as http://value ("proxy:3128", "user:pw@proxy:3128"). Accepted
// proxy schemes: http, https, socks5, socks5h; any other fails with
// "proxy: unknown scheme: X". An unparsable proxy value is an error
// ("invalid proxy address \"...\": <parse error>", password as ***), but only for
// destinations that would use it. The proxy URL is returned as written: default
// ports are the caller's to fill in.
ProxyChoice proxyFor(const ProxyRules& rules, const url::Url& destination);

// The relay dial: ws maps to the http variables and wss to the https ones, and only
// http (a CONNECT tunnel, whose port the dial defaults to 80) and socks5 (the
// destination sent as a name) proxies are accepted; any other proxy scheme fails
// with "proxy: unknown scheme: X".
ProxyChoice relayProxyFor(const ProxyRules& rules, const url::Url& relayUrl);

}  // namespace qv::net
