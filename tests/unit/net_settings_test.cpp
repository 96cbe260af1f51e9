// The curl form of proxies and trust settings, and the target curl is handed.
#include "internal/net/settings.h"

#include "net_peers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv::net {
namespace {

using testing::mustParse;

struct ProxyCase {
    std::string proxy;
    ProxyUse use;
    std::string address;  // or the error text
    long type;  // -1: address holds the error text
    std::string username, password;
    long socksAuth;
};

TEST(CurlProxyFor, MapsSchemesPortsAndCredentials) {
    const std::string long256(256, 'n');
    const ProxyCase cases[] = {
        {"http://proxy.example", ProxyUse::client, "http://proxy.example:80", CURLPROXY_HTTP, "", "", CURLAUTH_NONE},
        {"http://u:p@proxy.example:3128", ProxyUse::client, "http://proxy.example:3128", CURLPROXY_HTTP, "u", "p",
         CURLAUTH_NONE},
        // The client sends a user name without password; the relay dial does not.
        {"http://u@proxy.example", ProxyUse::client, "http://proxy.example:80", CURLPROXY_HTTP, "u", "", CURLAUTH_NONE},
        {"http://u@proxy.example", ProxyUse::relayDial, "http://proxy.example:80", CURLPROXY_HTTP, "", "",
         CURLAUTH_NONE},
        {"http://u:@proxy.example", ProxyUse::relayDial, "http://proxy.example:80", CURLPROXY_HTTP, "u", "",
         CURLAUTH_NONE},
        {"https://[::1]", ProxyUse::client, "https://[::1]:443", CURLPROXY_HTTPS, "", "", CURLAUTH_NONE},
        {"socks5://u:p@10.0.0.1:1081", ProxyUse::relayDial, "socks5h://10.0.0.1:1081", CURLPROXY_SOCKS5_HOSTNAME, "u",
         "p", CURLAUTH_BASIC},
        {"socks5://s", ProxyUse::client, "socks5h://s:1080", CURLPROXY_SOCKS5_HOSTNAME, "", "", CURLAUTH_NONE},
        {"socks5h://:p@s:1", ProxyUse::client, "socks5h://s:1", CURLPROXY_SOCKS5_HOSTNAME, "", "", CURLAUTH_NONE},
        {"socks5://u:" + long256 + "@s:1", ProxyUse::relayDial, "socks5h://s:1", CURLPROXY_SOCKS5_HOSTNAME, "", "",
         CURLAUTH_NONE},
        {"socks5://s", ProxyUse::relayDial, "dial tcp: address s: missing port in address", -1, "", "", 0},
        {"https://proxy.example", ProxyUse::relayDial, "proxy: unknown scheme: https", -1, "", "", 0},
        {"socks5h://s:1", ProxyUse::relayDial, "proxy: unknown scheme: socks5h", -1, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        auto mapped = curlProxyFor(mustParse(c.proxy), c.use);
        if (c.type == -1) {  // an error case
            ASSERT_FALSE(mapped.ok());
            EXPECT_EQ(mapped.error().text(), c.address);
            continue;
        }
        ASSERT_TRUE(mapped.ok()) << mapped.error().text();
        EXPECT_EQ(mapped->address, c.address);
        EXPECT_EQ(mapped->type, c.type);
        EXPECT_EQ(mapped->sendsCredentials, !c.username.empty());
        EXPECT_EQ(mapped->username, c.username);
        EXPECT_EQ(mapped->password, c.password);
        EXPECT_EQ(mapped->socksAuth, c.socksAuth);
    }
}

TEST(CurlProxyFor, NoProxyIsTheEmptyAddress) {
    auto mapped = curlProxyFor(std::nullopt, ProxyUse::client);
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(mapped->address, "");
}

TEST(TrustStore, TheOpenSslVariablesComeFirstThenTheFirstSystemBundleThatExists) {
    static constexpr const char* kBundles[] = {"/first.crt", "/second.pem", "/third.pem"};
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::set<std::string> present;
        std::span<const char* const> candidates;
        TrustStore expected;
    };
    const Case cases[] = {
        {"file variable", {{"SSL_CERT_FILE", "/ca.pem"}}, {"/first.crt"}, kBundles, {"/ca.pem", "", false}},
        {"folder variable alone", {{"SSL_CERT_DIR", "/certs"}}, {"/first.crt"}, kBundles, {"", "/certs", false}},
        {"both variables", {{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}}, {}, kBundles, {"/ca.pem", "/certs", false}},
        {"the first bundle", {}, {"/first.crt", "/third.pem"}, kBundles, {"/first.crt", "", false}},
        {"a later bundle", {}, {"/third.pem"}, kBundles, {"/third.pem", "", false}},
        {"no bundle anywhere", {}, {"/elsewhere.pem"}, kBundles, {"", "", true}},
        {"a system with a store of its own", {}, {}, {}, {"", "", false}},
    };
    for (const Case& c : cases) {
        SystemRootFiles system{c.candidates, [&](const char* path) { return c.present.count(path) > 0; }};
        auto env = c.env;
        auto trust = TrustStore::fromVariables([&](const char* name) { return env[name]; }, system);
        EXPECT_EQ(trust.caFile, c.expected.caFile) << c.name;
        EXPECT_EQ(trust.caDir, c.expected.caDir) << c.name;
        EXPECT_EQ(trust.noRoots, c.expected.noRoots) << c.name;
    }
}

TEST(CurlTarget, DropsCredentialsFragmentAndEmptyPort) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://u:p@h:8080/a/../b?q=1#frag", "http://h:8080/a/../b?q=1"},
        {"https://h:", "https://h/"},
        {"http://[::1]:80", "http://[::1]:80/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(curlTarget(mustParse(in)), out) << in;
}

}  // namespace
}  // namespace qv::net
