// The pure parts of the HTTP client: failure texts, the answer head, the curl
// form of proxies and trust settings.
#include "internal/http/failure.h"
#include "internal/http/fields.h"
#include "internal/http/head.h"
#include "internal/http/settings.h"

#include "net_peers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv::http {
namespace {

using testing::mustParse;

TEST(MethodWord, KeepsFirstCharacterAndLowersTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"GET", "Get"}, {"POST", "Post"}, {"get", "get"}, {"pOST", "post"}, {"", "Get"}, {"M-SEARCH", "M-search"},
    };
    for (const auto& [method, word] : cases) EXPECT_EQ(methodWord(method), word) << method;
}

TEST(ExchangeError, NamesMethodQuotedUrlAndCause) {
    EXPECT_EQ(exchangeError("GET", mustParse("http://127.0.0.1:1/v1/models"), "connection refused").text(),
              "Get \"http://127.0.0.1:1/v1/models\": connection refused");
}

TEST(ExchangeError, ShowsPasswordAsStars) {
    std::string text = exchangeError("POST", mustParse("http://user:s3cret@host:8080/a?b=c"), "x").text();
    EXPECT_EQ(text, "Post \"http://user:***@host:8080/a?b=c\": x");
}

TEST(CurlCause, NamesCutBodiesLikeAReaderWould) {
    EXPECT_EQ(curlCause(CURLE_PARTIAL_FILE, "transfer closed with 90 bytes remaining to read"), "unexpected EOF");
    EXPECT_EQ(curlCause(CURLE_GOT_NOTHING, "Empty reply from server"), "EOF");
    EXPECT_EQ(curlCause(CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1"),
              "Failed to connect to 127.0.0.1 port 1");
    EXPECT_EQ(curlCause(CURLE_COULDNT_CONNECT, ""), curl_easy_strerror(CURLE_COULDNT_CONNECT));
}

HeadReader readHead(const std::vector<std::string>& lines) {
    HeadReader head;
    for (const auto& line : lines) head.feed(line);
    return head;
}

TEST(HeadReader, KeepsFieldsInOrderWithRepeats) {
    auto head = readHead({"HTTP/1.1 200 OK\r\n", "X-B: 1\r\n", "X-A:  two \r\n", "X-B: 3\r\n", "Empty:\r\n", "\r\n"});
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(head.status(), 200);
    EXPECT_EQ(head.reason(), "OK");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : head.fields()) fields.emplace_back(f.name, f.value);
    EXPECT_THAT(fields, ::testing::ElementsAre(std::pair<std::string, std::string>{"X-B", "1"},
                                               std::pair<std::string, std::string>{"X-A", "two"},
                                               std::pair<std::string, std::string>{"X-B", "3"},
                                               std::pair<std::string, std::string>{"Empty", ""}));
}

TEST(HeadReader, ConsumesInterimAnswersButNotSwitchingProtocols) {
    auto head = readHead({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n",
                          "\r\n", "HTTP/1.1 404 Not Found\r\n", "X: y\r\n", "\r\n"});
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(head.status(), 404);
    ASSERT_EQ(head.fields().size(), 1u);
    EXPECT_EQ(head.fields()[0].name, "X");

    auto upgrade = readHead({"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: websocket\r\n", "\r\n"});
    EXPECT_TRUE(upgrade.complete());
    EXPECT_EQ(upgrade.status(), 101);
}

TEST(HeadReader, IgnoresTrailersAndJoinsFoldedLines) {
    auto head = readHead({"HTTP/2 200 \r\n", "x-long: a\r\n", " \tb\r\n", "\r\n", "x-trailer: t\r\n", "\r\n"});
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(head.reason(), "");
    ASSERT_EQ(head.fields().size(), 1u);
    EXPECT_EQ(head.fields()[0].value, "a b");
}

TEST(HeadReader, ReadsTheReasonPhraseOfAStatusLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", "Proxy Authentication Required"},
        {"HTTP/1.0 403 Forbidden by rule 7\n", "Forbidden by rule 7"},
        {"HTTP/1.1 502\r\n", ""},
    };
    for (const auto& [line, reason] : cases) EXPECT_EQ(readHead({line}).reason(), reason) << line;
    EXPECT_FALSE(readHead({"HTTP/1.1 200 OK\r\n"}).complete());
}

TEST(HeadReader, FindsMalformedFieldLines) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"HTTP/1.1 200 OK\r\n", " X-Folded: first\r\n"}, "malformed MIME header initial line:  X-Folded: first"},
        {{"HTTP/1.1 100 Continue\r\n", "X: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\tmore\r\n"},
         "malformed MIME header initial line: \tmore"},
        {{"HTTP/1.1 200 OK\r\n", "Bad Name: x\r\n"}, "malformed MIME header line: Bad Name: x"},
        {{"HTTP/1.1 200 OK\r\n", "X-A : x\r\n"}, "malformed MIME header line: X-A : x"},
        {{"HTTP/1.1 200 OK\r\n", "X-Ctl: a\x01z\r\n"}, "malformed MIME header line: X-Ctl: a\x01z"},
        {{"HTTP/1.1 200 OK\r\n", "X-Long: a\r\n", " b\x7f\r\n"}, "malformed MIME header line:  b\x7f"},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "X: y\r\n", "content-length: 3\r\n"},
         "http: message cannot contain multiple Content-Length headers; got [\"2\" \"3\"]"},
    };
    for (const auto& [lines, finding] : cases) {
        auto head = readHead(lines);
        EXPECT_EQ(head.malformed(), finding) << lines.back();
        for (const auto& field : head.fields()) EXPECT_TRUE(isFieldValue(field.value)) << "kept: " << field.value;
        head.feed("\r\n");
        EXPECT_FALSE(head.complete()) << "a malformed head never completes: " << lines.back();
    }

    auto fine = readHead({"HTTP/1.1 200 OK\r\n", ": nameless\r\n", "X-Tab: a\tb\r\n", "X-Utf8: \xc3\xa9\r\n",
                          "Content-Length: 2\r\n", "Content-Length:  2\r\n", "\r\n"});
    EXPECT_EQ(fine.malformed(), "");
    ASSERT_TRUE(fine.complete());
    ASSERT_EQ(fine.fields().size(), 4u) << "a field without a name is skipped";
    EXPECT_EQ(fine.fields()[0].value, "a\tb");
}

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
}  // namespace qv::http
