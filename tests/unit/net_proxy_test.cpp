#include "internal/net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace qv::net {
namespace {

// What a lookup gave: the proxy URL, "direct", or "error: <text>".
std::string outcome(const Result<std::optional<url::Url>>& r) {
    if (!r.ok()) return "error: " + r.error().text();
    return *r ? (*r)->toString() : "direct";
}

using Lookup = ProxyChoice (*)(const ProxyRules&, const url::Url&);

std::string lookupOutcome(Lookup lookup, const ProxyEnvironment& env, const std::string& destination) {
    auto dest = url::parse(destination);
    EXPECT_TRUE(dest.ok()) << destination;
    return outcome(lookup(ProxyRules(env), *dest));
}

std::string proxyOutcome(const ProxyEnvironment& env, const std::string& destination) {
    return lookupOutcome(proxyFor, env, destination);
}

std::string relayOutcome(const ProxyEnvironment& env, const std::string& destination) {
    return lookupOutcome(relayProxyFor, env, destination);
}

struct Case {
    ProxyEnvironment env;
    std::string destination;
    std::string want;
};

const ProxyEnvironment kBoth{"http://proxy:3128", "http://sproxy:3129", ""};

TEST(ProxyFor, SchemeSelectsTheVariable) {
    const Case cases[] = {
        {kBoth, "http://example.com/x", "http://proxy:3128"},
        {kBoth, "https://example.com/x", "http://sproxy:3129"},
        {kBoth, "HTTPS://example.com", "http://sproxy:3129"},
        {{"http://proxy:3128", "", ""}, "https://example.com", "direct"},
        {{"", "http://sproxy:3129", ""}, "http://example.com", "direct"},
        {kBoth, "ws://example.com", "direct"},
        {kBoth, "ftp://example.com", "direct"},
        {{}, "http://example.com", "direct"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxyOutcome(c.env, c.destination), c.want) << c.destination;
}

TEST(ProxyFor, LocalhostAndLoopbackNeverProxied) {
    for (const char* destination :
         {"http://localhost:11434", "http://LocalHost/", "http://127.0.0.1:8080", "http://127.9.8.7",
          "http://[::1]:11434/", "http://[::ffff:127.0.0.1]/", "https://localhost"})
        EXPECT_EQ(proxyOutcome(kBoth, destination), "direct") << destination;
    EXPECT_EQ(proxyOutcome(kBoth, "http://localhost.example/"), "http://proxy:3128");
    EXPECT_EQ(proxyOutcome(kBoth, "http://128.0.0.1/"), "http://proxy:3128");
}

TEST(ProxyFor, ProxyValues) {
    auto env = [](std::string value) { return ProxyEnvironment{value, "", ""}; };
    const Case cases[] = {
        {env("proxy:3128"), "http://h", "http://proxy:3128"},
        {env("10.0.0.1:3128"), "http://h", "http://10.0.0.1:3128"},
        {env("https://p:443"), "http://h", "https://p:443"},
        {env("socks5://p:1080"), "http://h", "socks5://p:1080"},
        {env("SOCKS5H://p:1080"), "http://h", "socks5h://p:1080"},
        {env("http://user:secret@p:3128"), "http://h", "http://user:secret@p:3128"},
        // Without "scheme://" a value is a host: "host:port" reads like a
        // scheme and an opaque rest to a URL parser, and so do credentials.
        {env("localhost:3128"), "http://h", "http://localhost:3128"},
        {env("proxy.example"), "http://h", "http://proxy.example"},
        {env("user:secret@proxy:3128"), "http://h", "http://user:secret@proxy:3128"},
        {env("[2001:db8::1]:3128"), "http://h", "http://[2001:db8::1]:3128"},
        {env("socks5:1080"), "http://h", "http://socks5:1080"},
        // A value that names its scheme is taken at its word, whatever the scheme.
        {env("ftp://p"), "http://h", "error: proxy: unknown scheme: ftp"},
        {env("FTP://127.0.0.1:9"), "http://h", "error: proxy: unknown scheme: ftp"},
        {env("socks4://p:1080"), "http://h", "error: proxy: unknown scheme: socks4"},
        {env("ftp://a b"), "http://h",
         R"(error: invalid proxy address "ftp://a b": parse "ftp://a b": invalid character " " in host name)"},
        {env(":x"), "http://h", R"(error: invalid proxy address ":x": parse ":x": missing protocol scheme)"},
        {env("%zz"), "http://h", R"(error: invalid proxy address "%zz": parse "%zz": invalid URL escape "%zz")"},
        {env("a b:1"), "http://h",
         R"(error: invalid proxy address "a b:1": parse "a b:1": first path segment in URL cannot contain colon)"},
        {env("http://u:secret@p\n"), "http://h",
         R"(error: invalid proxy address "http://u:***@p\n": parse "http://u:***@p\n": net/url: invalid control character in URL)"},
        // Whatever parses but names no usable proxy scheme is refused.
        {env("ftp:a b"), "http://h", "error: proxy: unknown scheme: ftp"},
        {env("a b"), "http://h", "error: proxy: unknown scheme: "},
        // A bad value troubles only the requests that would use it.
        {env(":x"), "http://localhost:11434", "direct"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxyOutcome(c.env, c.destination), c.want) << c.env.httpProxy;
}

TEST(ProxyFor, NoProxyEntries) {
    struct Row {
        std::string noProxy;
        std::string destination;
        bool direct;
    };
    const Row rows[] = {
        {"*", "http://anything.example", true},
        {"a.example, *", "https://b.example", true},
        {"example.com", "http://example.com", true},
        {"example.com", "http://sub.example.com:8080/x", true},
        {"example.com", "http://notexample.com", false},
        {"example.com", "http://example.com.evil", false},
        {"EXAMPLE.com", "http://Sub.Example.COM", true},
        {".example.com", "http://example.com", false},
        {".example.com", "http://a.example.com", true},
        {"*.example.com", "http://example.com", false},
        {"*.example.com", "http://a.b.example.com", true},
        {"example.com:8080", "http://example.com:8080", true},
        {"example.com:8080", "http://example.com", false},
        {"example.com:443", "https://example.com", true},
        {"example.com:80", "https://example.com", false},
        {"  a.example ,, example.com  ", "http://example.com", true},
        {":80", "http://example.com", false},
        {"192.168.1.1", "http://192.168.1.1:9000", true},
        {"192.168.1.1", "http://192.168.1.2", false},
        {"192.168.1.1:8080", "http://192.168.1.1:8080", true},
        {"192.168.1.1:8080", "http://192.168.1.1", false},
        {"10.0.0.0/8", "http://10.20.30.40", true},
        {"10.0.0.0/8", "http://11.0.0.1", false},
        {"10.0.0.0/8", "http://[::ffff:10.0.0.1]", true},
        {"10.0.0.0/8", "http://ten.example", false},
        {"10.0.0.0/8:8080", "http://10.1.1.1:8080", true},
        {"10.0.0.0/8:8080", "http://10.1.1.1", false},
        {"2001:db8::/32", "http://[2001:db8::1]:81/", true},
        {"2001:db8::/32", "http://[2001:db9::1]/", false},
        {"[2001:db8::1]:443", "https://[2001:db8::1]/", true},
        {"[2001:db8::1]:443", "http://[2001:db8::1]/", false},
        {"2001:db8::1", "http://[2001:DB8::1]/", true},
    };
    for (const auto& r : rows) {
        ProxyEnvironment env{"http://proxy:3128", "http://proxy:3128", r.noProxy};
        EXPECT_EQ(proxyOutcome(env, r.destination), r.direct ? "direct" : "http://proxy:3128")
            << "NO_PROXY=" << r.noProxy << " " << r.destination;
    }
}

// The environment is parsed once and then serves every destination: nothing
// that one lookup decides may stick to the next.
TEST(ProxyRules, OneReadingServesEveryDestination) {
    const ProxyRules rules(ProxyEnvironment{":x", "socks5://s:1080", "a.example, 10.0.0.0/8:8080"});
    const std::pair<std::string, std::string> lookups[] = {
        {"http://b.example", R"(error: invalid proxy address ":x": parse ":x": missing protocol scheme)"},
        {"http://a.example", "direct"},
        {"https://b.example", "socks5://s:1080"},
        {"https://x.a.example", "direct"},
        {"https://10.1.1.1:8080", "direct"},
        {"https://10.1.1.1", "socks5://s:1080"},
        {"http://b.example", R"(error: invalid proxy address ":x": parse ":x": missing protocol scheme)"},
    };
    for (const auto& [destination, want] : lookups) {
        auto dest = url::parse(destination);
        ASSERT_TRUE(dest.ok()) << destination;
        EXPECT_EQ(outcome(proxyFor(rules, *dest)), want) << destination;
    }
}

TEST(RelayProxyFor, WebSocketSchemesAndAcceptedProxies) {
    auto both = [](std::string value) { return ProxyEnvironment{value, value, ""}; };
    const Case cases[] = {
        {{"http://p:80", "", ""}, "ws://relay.example/ws", "http://p:80"},
        {{"http://p:80", "", ""}, "wss://relay.example/ws", "direct"},
        {{"", "http://sp", ""}, "wss://relay.example/ws", "http://sp"},
        {{"", "http://sp", ""}, "WSS://relay.example/ws", "http://sp"},
        {both("p:3128"), "wss://relay.example/ws", "http://p:3128"},
        {both("socks5://s:1080"), "wss://relay.example/ws", "socks5://s:1080"},
        {both("socks5h://s:1080"), "wss://relay.example/ws", "error: proxy: unknown scheme: socks5h"},
        {both("https://p"), "ws://relay.example/ws", "error: proxy: unknown scheme: https"},
        {both("ftp:a b"), "ws://relay.example/ws", "error: proxy: unknown scheme: ftp"},
        {both("ftp://127.0.0.1:9"), "wss://relay.example/ws", "error: proxy: unknown scheme: ftp"},
        {both("socks4://s:1080"), "ws://relay.example/ws", "error: proxy: unknown scheme: socks4"},
        {both("u:pw@p:3128"), "wss://relay.example/ws", "http://u:pw@p:3128"},
        {both("https://p"), "wss://localhost:8443/ws", "direct"},
        {{"http://p", "http://p", "relay.example"}, "wss://relay.example/ws", "direct"},
        {{"http://p", "http://p", "relay.example:443"}, "wss://relay.example/ws", "direct"},
        {{"http://p", "http://p", "relay.example:443"}, "ws://relay.example/ws", "http://p"},
    };
    for (const auto& c : cases) EXPECT_EQ(relayOutcome(c.env, c.destination), c.want) << c.destination;
}

TEST(ProxyEnvironment, UpperCaseWinsUnlessEmpty) {
    std::map<std::string, std::string> vars = {
        {"HTTP_PROXY", "http://upper"}, {"http_proxy", "http://lower"}, {"HTTPS_PROXY", ""},
        {"https_proxy", "http://slower"}, {"no_proxy", "a.example"},
    };
    auto env = ProxyEnvironment::fromVariables([&](const char* name) {
        auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    });
    EXPECT_EQ(env.httpProxy, "http://upper");
    EXPECT_EQ(env.httpsProxy, "http://slower");
    EXPECT_EQ(env.noProxy, "a.example");
}

}  // namespace
}  // namespace qv::net
