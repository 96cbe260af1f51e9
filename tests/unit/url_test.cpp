#include "internal/url/url.h"

#include <gtest/gtest.h>

#include <ostream>

#include "internal/url/ip.h"

namespace qv::url {
namespace {

// Every field of a parsed URL in one comparable record, so that a table row
// states the whole outcome.
struct Fields {
    std::string scheme, opaque;
    bool hasUser = false;
    std::string username, password;
    bool hasPassword = false;
    std::string host;
    bool omitHost = false;
    std::string path, rawPath;
    bool forceQuery = false;
    std::string rawQuery, fragment, rawFragment;

    bool operator==(const Fields&) const = default;
};

Fields fieldsOf(const Url& u) {
    return {u.scheme,   u.opaque,  u.hasUser,    u.username, u.password, u.hasPassword, u.host,
            u.omitHost, u.path,    u.rawPath,    u.forceQuery, u.rawQuery, u.fragment,  u.rawFragment};
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "{scheme=" << f.scheme << " opaque=" << f.opaque << " user=" << f.hasUser << ":" << f.username
              << " password=" << f.hasPassword << ":" << f.password << " host=" << f.host << " omitHost=" << f.omitHost
              << " path=" << f.path << " rawPath=" << f.rawPath << " forceQuery=" << f.forceQuery
              << " rawQuery=" << f.rawQuery << " fragment=" << f.fragment << " rawFragment=" << f.rawFragment << "}";
}

struct ParseCase {
    std::string input;
    Fields want;
    std::string toString;  // empty: the input itself
};

Fields F(std::string scheme, std::string host, std::string path) {
    Fields f;
    f.scheme = std::move(scheme);
    f.host = std::move(host);
    f.path = std::move(path);
    return f;
}

template <class Edit>
Fields with(Fields f, Edit edit) {
    edit(f);
    return f;
}

const ParseCase kParseCases[] = {
    {"http://www.example.com", F("http", "www.example.com", ""), ""},
    {"http://www.example.com/", F("http", "www.example.com", "/"), ""},
    {"HTTP://Host.Example:8080/A", F("http", "Host.Example:8080", "/A"), "http://Host.Example:8080/A"},
    {"http://www.example.com/file%20one%26two",
     with(F("http", "www.example.com", "/file one&two"), [](Fields& f) { f.rawPath = "/file%20one%26two"; }), ""},
    {"http://h/a b", with(F("http", "h", "/a b"), [](Fields& f) { f.rawPath = "/a b"; }), "http://h/a%20b"},
    {"http://h/!$&'()*+,;=:@[x]",
     with(F("http", "h", "/!$&'()*+,;=:@[x]"), [](Fields& f) { f.rawPath = "/!$&'()*+,;=:@[x]"; }), ""},
    {"http://rest.example/foo%2fbar/baz%2Fquux?alt=media",
     with(F("http", "rest.example", "/foo/bar/baz/quux"),
          [](Fields& f) {
              f.rawPath = "/foo%2fbar/baz%2Fquux";
              f.rawQuery = "alt=media";
          }),
     ""},
    {"http://www.example.com/?", with(F("http", "www.example.com", "/"), [](Fields& f) { f.forceQuery = true; }), ""},
    {"http://www.example.com/?foo=bar?",
     with(F("http", "www.example.com", "/"), [](Fields& f) { f.rawQuery = "foo=bar?"; }), ""},
    {"http://h/p?q=go+language#foo%26bar",
     with(F("http", "h", "/p"),
          [](Fields& f) {
              f.rawQuery = "q=go+language";
              f.fragment = "foo&bar";
              f.rawFragment = "foo%26bar";
          }),
     ""},
    {"http://h/#a#b", with(F("http", "h", "/"), [](Fields& f) {
         f.fragment = "a#b";
         f.rawFragment = "a#b";
     }), "http://h/#a%23b"},
    {"http://h/#", F("http", "h", "/"), "http://h/"},
    {"ftp://john%20doe@www.example.com/",
     with(F("ftp", "www.example.com", "/"), [](Fields& f) {
         f.hasUser = true;
         f.username = "john doe";
     }), ""},
    {"http://j@ne:p@ss:word@example.com",
     with(F("http", "example.com", ""),
          [](Fields& f) {
              f.hasUser = f.hasPassword = true;
              f.username = "j@ne";
              f.password = "p@ss:word";
          }),
     "http://j%40ne:p%40ss%3Aword@example.com"},
    {"http://user:@h/", with(F("http", "h", "/"), [](Fields& f) {
         f.hasUser = f.hasPassword = true;
         f.username = "user";
     }), ""},
    {"mailto:webmaster@example.org", with(F("mailto", "", ""), [](Fields& f) { f.opaque = "webmaster@example.org"; }),
     ""},
    {"MaIlTo:?subject=hi", with(F("mailto", "", ""), [](Fields& f) { f.rawQuery = "subject=hi"; }),
     "mailto:?subject=hi"},
    {"file:///home/x/rabbits", F("file", "", "/home/x/rabbits"), ""},
    {"http:/path", with(F("http", "", "/path"), [](Fields& f) { f.omitHost = true; }), ""},
    {"http:", F("http", "", ""), ""},
    {"//foo", F("", "foo", ""), ""},
    {"///three", F("", "", "///three"), ""},
    {"/foo?query=http://bad", with(F("", "", "/foo"), [](Fields& f) { f.rawQuery = "query=http://bad"; }), ""},
    {"a/b/c", F("", "", "a/b/c"), ""},
    {"./a:b", F("", "", "./a:b"), ""},
    {"*", F("", "", "*"), ""},
    {"", F("", "", ""), ""},
    {"http://192.168.0.2:/foo", F("http", "192.168.0.2:", "/foo"), ""},
    {"http://[fe80::1]:8080/", F("http", "[fe80::1]:8080", "/"), ""},
    {"http://[fe80::1%25en0]/", F("http", "[fe80::1%en0]", "/"), ""},
    {"http://[fe80::1%25\xc3\xa9]/", F("http", "[fe80::1%\xc3\xa9]", "/"), "http://[fe80::1%25%C3%A9]/"},
    {"http://[fe80::1%25%65%6e%301-._~]/", F("http", "[fe80::1%en01-._~]", "/"), "http://[fe80::1%25en01-._~]/"},
    {"tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
     F("tcp", "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020", ""), ""},
    {"scheme://!$&'()*+,;=hello!:1/path", F("scheme", "!$&'()*+,;=hello!:1", "/path"), ""},
    {"http://hello.%e4%b8%96%e7%95%8c.com/foo", F("http", "hello.\xe4\xb8\x96\xe7\x95\x8c.com", "/foo"),
     "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
    {"http://a%25b/", F("http", "a%b", "/"), ""},
};

TEST(UrlParse, FieldsAndReassembly) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u.ok()) << u.error().text();
        EXPECT_EQ(fieldsOf(*u), c.want);
        std::string wantString = c.toString.empty() ? c.input : c.toString;
        EXPECT_EQ(u->toString(), wantString);
        auto again = parse(u->toString());
        ASSERT_TRUE(again.ok()) << again.error().text();
        EXPECT_EQ(again->toString(), wantString);
    }
}

TEST(UrlParse, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {":foo", R"(parse ":foo": missing protocol scheme)"},
        {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
        {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
        {"http://a{b/", R"(parse "http://a{b/": invalid character "{" in host name)"},
        {"http://h:80x/", R"(parse "http://h:80x/": invalid port ":80x" after host)"},
        {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
        {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
        {"http://[1.2.3.4]/", R"(parse "http://[1.2.3.4]/": invalid IP-literal)"},
        {"http://[zz]/", R"(parse "http://[zz]/": invalid IP-literal)"},
        {"http://[fe80::1%en0]/", R"(parse "http://[fe80::1%en0]/": invalid URL escape "%en")"},
        {"http://[fe80::1%25%0a]/", R"(parse "http://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
        {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
        {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
        {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
        {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
        {"http://h/\nx", R"(parse "http://h/\nx": net/url: invalid control character in URL)"},
        {"http://h/\x7f", R"(parse "http://h/\x7f": net/url: invalid control character in URL)"},
        // The URL named is the part before the fragment, unless the fragment is at fault.
        {"http://h/%zz#frag", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
        {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
        {"http://h/#a\tb", R"(parse "http://h/#a\tb": net/url: invalid control character in URL)"},
        // A password never shows.
        {"http://user:pa ss@host/", R"(parse "http://user:***@host/": net/url: invalid userinfo)"},
        {"http://u:secret@h/\r", R"(parse "http://u:***@h/\r": net/url: invalid control character in URL)"},
        {"http://u:secret@h:x/#frag", R"(parse "http://u:***@h:x/": invalid port ":x" after host)"},
        // Nor does a piece of it that the reason would quote: a faulty escape in
        // it, or its start read as a port when a "/", "?" or "#" inside it ends
        // the authority early.
        {"http://u:sec%zz@h/", R"(parse "http://u:***@h/": invalid URL escape "***")"},
        {"http://u:sec%z@h/", R"(parse "http://u:***@h/": invalid URL escape "***")"},
        {"http://u%zz:secret@h/", R"(parse "http://u%zz:***@h/": invalid URL escape "%zz")"},
        {"http://u:pa/ss@host/x", R"(parse "http://u:***@host/x": invalid port ":***" after host)"},
        {"http://u:pa?ss@host/x", R"(parse "http://u:***@host/x": invalid port ":***" after host)"},
        {"http://u:p:a/ss@host/x", R"(parse "http://u:***@host/x": invalid port ":***" after host)"},
        {"http://u:pa#ss@host/x", R"(parse "http://u:***": invalid port ":***" after host)"},
        // The price: a mistyped port followed by an "@" further on is hidden too.
        {"http://h:8o80/a@b", R"(parse "http://h:***@b": invalid port ":***" after host)"},
    };
    for (const auto& [input, want] : cases) {
        auto u = parse(input);
        ASSERT_FALSE(u.ok()) << input;
        EXPECT_EQ(u.error().text(), want);
    }
}

TEST(UrlParse, ParseErrorKeepsTheReasonAsCause) {
    auto u = parse("http://h/%zz");
    ASSERT_FALSE(u.ok());
    ASSERT_NE(u.error().cause(), nullptr);
    EXPECT_EQ(u.error().cause()->text(), R"(invalid URL escape "%zz")");
}

TEST(UrlParse, HostnamePortRequestUri) {
    struct Case {
        std::string input, hostname, port, requestUri;
    };
    const Case cases[] = {
        {"http://h", "h", "", "/"},
        {"http://h:8080?a=b", "h", "8080", "/?a=b"},
        {"http://h:/p?", "h", "", "/p?"},
        {"http://[::1]:80/a%2Fb", "::1", "80", "/a%2Fb"},
        {"http://[fe80::1%25en0]/", "fe80::1%en0", "", "/"},
        {"http://h/a b", "h", "", "/a%20b"},
        {"http://h/x#frag", "h", "", "/x"},
        {"mailto:a@b?s", "", "", "a@b?s"},
        {"*", "", "", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u.ok()) << u.error().text();
        EXPECT_EQ(u->hostname(), c.hostname);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->requestUri(), c.requestUri);
    }
}

TEST(UrlRedaction, ParsedAndUnparsed) {
    const std::pair<std::string, std::string> parsed[] = {
        {"http://user:password@example.com/x", "http://user:***@example.com/x"},
        {"http://user@example.com/x", "http://user@example.com/x"},
        {"http://user:@example.com", "http://user:***@example.com"},
        {"http://a%40b:pw@h/", "http://a@b:***@h/"},  // the user name shows decoded
        {"http://example.com/?u=a:b@c", "http://example.com/?u=a:b@c"},
    };
    for (const auto& [input, want] : parsed) {
        auto u = parse(input);
        ASSERT_TRUE(u.ok()) << input;
        EXPECT_EQ(u->redacted(), want);
    }
    const std::pair<std::string, std::string> texts[] = {
        {"http://u:p@h/x", "http://u:***@h/x"},
        {"http://u:p@q@h?x", "http://u:***@h?x"},
        {"//u:p@h", "//u:***@h"},
        {"http://u@h", "http://u@h"},
        {"http://h/p?u:p@x", "http://h/p?u:p@x"},
        {"mailto:u:p@h", "mailto:u:p@h"},
        {"http://u:p@h b#x:y@z", "http://u:***@h b#x:y@z"},
        {"http://u:pa/ss@h/x", "http://u:***@h/x"},
        {"u:pa/ss@h:8080", "u:pa/ss@h:8080"},
        {"http://h:8080/a@b", "http://h:8080/a@b"},
        {"http://[::1]:8o/a@b", "http://[::1]:8o/a@b"},
    };
    for (const auto& [input, want] : texts) EXPECT_EQ(redactText(input), want) << input;
}

TEST(UrlJoinPath, DiscoveryJoins) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"http://localhost:11434", "/v1/models", "http://localhost:11434/v1/models"},
        {"http://localhost:11434/", "/v1/models", "http://localhost:11434/v1/models"},
        {"http://localhost:8080/api", "/v1/models", "http://localhost:8080/api/v1/models"},
        {"http://localhost:8080/api/", "/v1/models", "http://localhost:8080/api/v1/models"},
        {"http://localhost:8080/api/v1", "/v1/models", "http://localhost:8080/api/v1/v1/models"},
        {"http://localhost:8080/?a=b", "/v1/models", "http://localhost:8080/v1/models?a=b"},
        {"http://u:p@h/a#frag", "/v1/models", "http://u:p@h/a/v1/models#frag"},
        {"http://h//a///b//", "/v1/models", "http://h/a/b/v1/models"},
        {"http://h/a/./b/../c", "/v1/models", "http://h/a/c/v1/models"},
        {"http://h/../../x", "/v1/models", "http://h/x/v1/models"},
        {"http://h/a/b", "../../../x", "http://h/x"},
        {"http://h/a%2Fb", "/v1/models", "http://h/a%2Fb/v1/models"},
        {"http://h/a", "b/", "http://h/a/b/"},
        {"http://h/a", "", "http://h/a"},
        {"a/b", "../../../c", "c"},
        {"x", "../a:b/c", "a%3Ab/c"},
    };
    for (const auto& [base, elem, want] : cases) {
        auto u = parse(base);
        ASSERT_TRUE(u.ok()) << base;
        Url joined = joinPath(*u, elem);
        EXPECT_EQ(joined.toString(), want) << base << " + " << elem;
    }
    // Under a host the joined path is absolute, so it can go into a request line as it is.
    EXPECT_EQ(joinPath(*parse("http://localhost:11434"), "/v1/models").requestUri(), "/v1/models");
}

TEST(UrlResolveReference, Rfc3986Examples) {
    const auto base = parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base.ok());
    const std::pair<std::string, std::string> cases[] = {
        // Normal examples (section 5.4.1).
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples (section 5.4.2).
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
    };
    for (const auto& [ref, want] : cases) {
        auto r = parse(ref);
        ASSERT_TRUE(r.ok()) << ref;
        EXPECT_EQ(resolveReference(*base, *r).toString(), want) << ref;
    }
}

TEST(UrlResolveReference, RedirectTargets) {
    const auto base = parse("http://u:p@h:8080/api/x?q#f");
    ASSERT_TRUE(base.ok());
    const std::pair<std::string, std::string> cases[] = {
        {"https://other.example/y", "https://other.example/y"},
        {"//other:81/z/../w", "http://other:81/w"},
        {"/v1/next?a=1", "http://u:p@h:8080/v1/next?a=1"},
        {"next", "http://u:p@h:8080/api/next"},
        {"?", "http://u:p@h:8080/api/x?"},
        {"/a%2Fb/../c", "http://u:p@h:8080/c"},
        {"/a%2Fb", "http://u:p@h:8080/a%2Fb"},
    };
    for (const auto& [ref, want] : cases) {
        auto r = parse(ref);
        ASSERT_TRUE(r.ok()) << ref;
        EXPECT_EQ(resolveReference(*base, *r).toString(), want) << ref;
    }
}

TEST(IpText, AddressesAndRanges) {
    const std::pair<std::string, bool> addresses[] = {
        {"1.2.3.4", true},        {"0.0.0.0", true},         {"255.255.255.255", true}, {"::", true},
        {"::1", true},            {"fe80::1", true},         {"1:2:3:4:5:6:7:8", true}, {"1::8", true},
        {"::ffff:1.2.3.4", true}, {"1:2:3:4:5:6:1.2.3.4", true}, {"ABCD::ef", true},
        {"01.2.3.4", false},      {"1.2.3", false},          {"256.1.1.1", false},      {"1.2.3.4.5", false},
        {"1.2.3.", false},        {":::", false},            {"1:2:3:4:5:6:7:8:9", false}, {"1:2:3:4:5:6:7::8", false},
        {"12345::", false},       {"1::2::3", false},        {":1::", false},           {"1:", false},
        {"fe80::1%en0", false},   {"::1.2.3", false},        {"1:2:3:4:5:6:7:1.2.3.4", false}, {"", false},
    };
    for (const auto& [text, valid] : addresses) EXPECT_EQ(parseIp(text).has_value(), valid) << text;

    EXPECT_EQ(parseIp("::ffff:10.0.0.1"), parseIp("10.0.0.1"));
    EXPECT_TRUE(parseIp("127.255.0.1")->isLoopback());
    EXPECT_TRUE(parseIp("::1")->isLoopback());
    EXPECT_TRUE(parseIp("::ffff:127.0.0.1")->isLoopback());
    EXPECT_FALSE(parseIp("128.0.0.1")->isLoopback());
    EXPECT_FALSE(parseIp("::2")->isLoopback());

    struct RangeCase {
        std::string range, address;
        bool contains;
    };
    const RangeCase ranges[] = {
        {"10.0.0.0/8", "10.255.0.1", true},     {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3/8", "10.9.9.9", true},       {"10.0.0.0/8", "::ffff:10.0.0.1", true},
        {"0.0.0.0/0", "8.8.8.8", true},         {"0.0.0.0/0", "::8", false},
        {"192.168.1.0/25", "192.168.1.127", true}, {"192.168.1.0/25", "192.168.1.128", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/32", "2001:db9::1", false},
        {"::/0", "1.2.3.4", false},             {"::ffff:0:0/96", "1.2.3.4", true},
    };
    for (const auto& c : ranges) {
        auto net = parseCidr(c.range);
        ASSERT_TRUE(net.has_value()) << c.range;
        EXPECT_EQ(net->contains(*parseIp(c.address)), c.contains) << c.range << " " << c.address;
    }
    for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "::/129", "x/8", "10.0.0.0/8:80"})
        EXPECT_FALSE(parseCidr(bad).has_value()) << bad;
}

}  // namespace
}  // namespace qv::url
