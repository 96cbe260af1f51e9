// Which proxy, if any, carries a connection: the proxy variables of the
// environment and the rules that pick one for a destination. No I/O beyond
// reading the environment once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/errors/error.h"
#include "internal/url/url.h"

namespace qv::net {

// The proxy variables of the environment, read once for the life of the process.
struct ProxyEnvironment {
    std::string httpProxy;   // HTTP_PROXY, else http_proxy when HTTP_PROXY is empty or unset
    std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
    std::string noProxy;     // NO_PROXY, else no_proxy
    static ProxyEnvironment fromVariables(const std::function<std::string(const char*)>& getenv);
};

// The process's environment, read at the first call and kept (thread-safe, read once).
const ProxyEnvironment& processProxyEnvironment();

// The proxy for a request to destination (scheme http/https), or std::nullopt for a
// direct connection. A proxy value without a scheme counts as http://value. Accepted
// proxy schemes: http, https, socks5, socks5h; any other fails with
// "proxy: unknown scheme: X". An unparsable proxy value is an error
// ("invalid proxy address \"...\": <parse error>", password as ***), but only for
// destinations that would use it. The proxy URL is returned as written: default
// ports are the caller's to fill in.
qv::Result<std::optional<url::Url>> proxyFor(const ProxyEnvironment& env, const url::Url& destination);

// The relay dial: ws maps to the http variables and wss to the https ones, and only
// http (a CONNECT tunnel, whose port the dial defaults to 80) and socks5 (the
// destination sent as a name) proxies are accepted; any other proxy scheme fails
// with "proxy: unknown scheme: X".
qv::Result<std::optional<url::Url>> relayProxyFor(const ProxyEnvironment& env, const url::Url& relayUrl);

}  // namespace qv::net
