/*
 * Turns the environment's certificate and proxy variables into settings, and those settings into
 * libcurl options. The environment is read once per process. For each connection, the caller
 * converts the proxy picked by the rules with curlProxyFor, which may refuse it, and hands the
 * result to applyCommonOptions, which reports nothing back. curl copies the string options, so
 * temporaries will do, but it keeps only pointers to the error buffer and the header list, which
 * must outlive their use by the handle.
 */
#include "internal/net/settings.h"

#include "internal/platform/platform.h"
#include "internal/platform/trust_roots.h"

#include <filesystem>

namespace qv::net {

SystemRootFiles SystemRootFiles::platform() {
    return SystemRootFiles{platform::caBundlePaths(), [](const char* path) {
                               std::error_code ignored;  // a file that cannot be looked at is not there
                               // Follows symbolic links, so a bundle path that links to a regular
                               // file counts as present.
                               return std::filesystem::is_regular_file(path, ignored);
                           }};
}

TrustStore TrustStore::fromVariables(const std::function<std::string(const char*)>& getenv,
                                     const SystemRootFiles& system) {
    TrustStore trust{getenv("SSL_CERT_FILE"), getenv("SSL_CERT_DIR")};
    // Either variable alone keeps the system bundle out. An empty candidate list also returns
    // here, with noRoots still false, so that the TLS library's own store applies; noRoots is set
    // only when candidates were listed and none exists.
    if (!trust.caFile.empty() || !trust.caDir.empty() || system.candidates.empty()) return trust;
    for (const char* path : system.candidates) {
        if (system.exists(path)) {
            trust.caFile = path;
            return trust;
        }
    }
    trust.noRoots = true;
    return trust;
}

const NetworkSettings& NetworkSettings::process() {
    // Through the platform, which gives UTF-8 on every system: a CA file under
    // a Windows user name with an accent must still be found.
    static const NetworkSettings settings{
        ProxyRules(ProxyEnvironment::fromVariables(platform::environmentVariable)),
        TrustStore::fromVariables(platform::environmentVariable),
    };
    return settings;
}

namespace {

// An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 3128 must
// read "[::1]:3128".
std::string bracketed(const std::string& hostname) {
    return hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
}

// SOCKS5 sends each length in a single byte, hence at most 255. An empty password still passes.
bool socksCredentialsFit(const url::Url& proxy) {
    return proxy.hasUser && !proxy.username.empty() && proxy.username.size() < 256 && proxy.password.size() < 256;
}

}  // namespace

Result<CurlProxy> curlProxyFor(const std::optional<url::Url>& proxy, ProxyUse use) {
    CurlProxy out;
    if (!proxy) return out;
    const url::Url& p = *proxy;
    std::string curlScheme;
    std::string defaultPort;
    if (p.scheme == "http") {
        curlScheme = "http";
        defaultPort = "80";
        out.type = CURLPROXY_HTTP;
        out.sendsCredentials = use == ProxyUse::client ? p.hasUser : p.hasPassword;
    } else if (p.scheme == "https" && use == ProxyUse::client) {
        curlScheme = "https";
        defaultPort = "443";
        out.type = CURLPROXY_HTTPS;
        out.sendsCredentials = p.hasUser;
    } else if (p.scheme == "socks5" || (p.scheme == "socks5h" && use == ProxyUse::client)) {
        curlScheme = "socks5h";
        defaultPort = use == ProxyUse::client ? "1080" : "";
        out.type = CURLPROXY_SOCKS5_HOSTNAME;
        out.sendsCredentials = socksCredentialsFit(p);
        // Neither value includes GSS-API, which curl's default would also allow.
        out.socksAuth = out.sendsCredentials ? CURLAUTH_BASIC : CURLAUTH_NONE;
    } else {
        return Error("proxy: unknown scheme: " + p.scheme);
    }
    std::string port = p.port();
    if (port.empty()) port = defaultPort;
    if (port.empty()) return Error("dial tcp: address " + p.host + ": missing port in address");
    out.address = curlScheme + "://" + bracketed(p.hostname()) + ":" + port;
    if (out.sendsCredentials) {
        out.username = p.username;
        out.password = p.password;
    }
    return out;
}

namespace {

void applyProxy(CURL* easy, const CurlProxy& proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.c_str());
    // An empty list proxies every host: NO_PROXY has already been applied, and
    // curl would otherwise read it from the environment itself.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // A scheme in the proxy address takes precedence over this type, so curlProxyFor sets the two
    // in matching pairs.
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, proxy.type);
    curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, proxy.socksAuth);
    if (proxy.sendsCredentials) {
        // Set apart from each other, name and password are taken literally: a ":" in the name
        // needs no escaping.
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.username.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
}

// In a curl header list, a name with a colon and no value removes the header curl would add
// itself. The separate mode makes curl use this list, not the request's own, for CONNECT.
void applyProxyHeaders(CURL* easy) {
    // Never freed: every handle of the process may point at it.
    static curl_slist* const removals = curl_slist_append(nullptr, "Proxy-Connection:");
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, removals);
}

// Does not look at noRoots: a caller has to refuse TLS beforehand, as the relay dial does for wss.
// Empty paths leave curl's built-in defaults in place.
void applyTrust(CURL* easy, const TrustStore& trust) {
    if (!trust.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, trust.caFile.c_str());
    }
    if (!trust.caDir.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, trust.caDir.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, trust.caDir.c_str());
    }
    // Only Schannel checks revocation; a CA without a revocation list (a test
    // CA) must not fail there. OpenSSL ignores the flag.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

void applyKeepAlive(CURL* easy, long idleSeconds) {
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, idleSeconds);
}

}  // namespace

void applyCommonOptions(CURL* easy, const url::Url& target, const TrustStore& trust, const CurlProxy& proxy,
                        long keepAliveSeconds, char* errorBuffer) {
    curl_easy_setopt(easy, CURLOPT_URL, curlTarget(target).c_str());
    // The relay dial turns ws and wss into these two schemes before it calls; any other target
    // scheme makes the transfer fail.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    applyTrust(easy, trust);
    applyKeepAlive(easy, keepAliveSeconds);
    applyProxy(easy, proxy);
    applyProxyHeaders(easy);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kDefaultUserAgent);
}

std::string curlTarget(const url::Url& target) {
    std::string host = target.host;
    // "example.com:" becomes "example.com", while "example.com:8080" stays whole. A bracketed IPv6
    // host ends in "]", so its own colons are not touched.
    if (!host.empty() && host.back() == ':') host.pop_back();  // an empty port means the default
    return target.scheme + "://" + host + target.requestUri();
}

}  // namespace qv::net
