// The network settings that the HTTP client and the relay dial share, and how
// they become libcurl options: trust anchors, proxies, the fixed User-Agent.
// curl is told everything explicitly, so that it never reads the environment
// on its own.
#pragma once

#include "internal/errors/error.h"
#include "internal/net/proxy.h"
#include "internal/url/url.h"

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qv::net {

// The User-Agent sent when a request names none of its own, over HTTP/1.1 and
// HTTP/2 alike, and on the relay dial's CONNECT request.
inline constexpr const char* kDefaultUserAgent = "quorvel-connector/" QV_VERSION;

// The CA bundle files a system may keep its trusted roots in, and how to tell
// which exist.
struct SystemRootFiles {
    std::span<const char* const> candidates;  // most likely first; empty where the TLS library has a store of its own
    std::function<bool(const char*)> exists;
    static SystemRootFiles platform();
};

// Where certificates are verified from: the files the standard OpenSSL
// variables name, else the first of the system's CA bundles that exists.
// Verification itself is never switched off: with neither, every TLS
// connection fails with kNoRootsText.
struct TrustStore {
    std::string caFile;  // SSL_CERT_FILE, else the system's bundle; "" for the TLS library's own store
    std::string caDir;   // SSL_CERT_DIR
    bool noRoots = false;
    static TrustStore fromVariables(const std::function<std::string(const char*)>& getenv,
                                    const SystemRootFiles& system = SystemRootFiles::platform());
};

inline constexpr const char* kNoRootsText =
    "no trusted root certificates found: set SSL_CERT_FILE to a file of trusted CA certificates";

// What the process's network clients take from the environment.
struct NetworkSettings {
    ProxyRules proxies;
    TrustStore trust;
    // Read at the first call and kept for the life of the process.
    static const NetworkSettings& process();
};

// Which side of the program a proxy carries: the two accept different schemes
// and differ in when they send credentials.
enum class ProxyUse { client, relayDial };

// A proxy as curl options.
struct CurlProxy {
    std::string address;        // CURLOPT_PROXY: "scheme://host:port", or "" for a direct connection
    long type = CURLPROXY_HTTP;  // CURLOPT_PROXYTYPE
    bool sendsCredentials = false;
    std::string username;
    std::string password;
    long socksAuth = CURLAUTH_NONE;  // CURLOPT_SOCKS5_AUTH
};

// The curl form of the proxy that the proxy rules picked (std::nullopt: none).
// http proxies default to port 80 and https ones to 443 (curl would use 1080);
// socks5 and socks5h both send the destination as a name; a socks proxy asks
// for user name and password only with a non-empty name and both shorter than
// 256 bytes. On the client side credentials go with any user name; on the
// relay dial an http proxy gets them only with a password, and a socks5 proxy
// must name its port.
Result<CurlProxy> curlProxyFor(const std::optional<url::Url>& proxy, ProxyUse use);

// The options every handle of the program is given, so that the client and
// the relay dial connect alike:
// - the target as curlTarget gives it (curl keeps a copy), over http or https
//   only, with no signals, and curl's detailed messages in errorBuffer
//   (CURL_ERROR_SIZE bytes);
// - the trust anchors, for the destination and for an https proxy;
// - TCP keep-alive, the first probe after keepAliveSeconds idle and then one
//   as often;
// - the proxy, "" for a direct connection (curl never reads the environment
//   itself), and a CONNECT request that carries only Host, User-Agent and the
//   proxy's credentials (no Proxy-Connection, none of the request's fields);
// - the default User-Agent, which the request's own head lines override.
void applyCommonOptions(CURL* easy, const url::Url& target, const TrustStore& trust, const CurlProxy& proxy,
                        long keepAliveSeconds, char* errorBuffer);

// The target as curl is handed it: scheme, host and request URI, without user
// information or fragment (credentials travel as options, never in the URL).
std::string curlTarget(const url::Url& target);

}  // namespace qv::net
