// Redirects that the client follows itself: which answers lead on, and the
// request each one leads to.
#include "internal/http/detail/redirect.h"

#include "internal/net/fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

url::Url mustParse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : url::Url{};
}

RedirectChain chain(std::string method, std::string_view url, net::HeaderFields headers = {}) {
    return RedirectChain(std::move(method), mustParse(url), std::move(headers));
}

net::HeaderFields locatedAt(std::string location) {
    return {{"Content-Length", "0"}, {"Location", std::move(location)}};
}

std::vector<std::string> names(const net::HeaderFields& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

TEST(RedirectChain, RelaysAnswersThatAreNotFollowed) {
    const std::pair<int, net::HeaderFields> cases[] = {
        {200, locatedAt("/x")}, {300, locatedAt("/x")}, {304, locatedAt("/x")}, {305, locatedAt("/x")},
        {404, locatedAt("/x")}, {301, {}},              {302, locatedAt("")},   {307, {{"X-A", "1"}}},
    };
    for (const auto& [status, answer] : cases) {
        RedirectChain c = chain("POST", "http://h/a");
        RedirectStep step = c.onAnswer(status, answer);
        EXPECT_EQ(step.kind, RedirectStep::Kind::finalAnswer) << status;
        EXPECT_EQ(c.url().toString(), "http://h/a");
        EXPECT_EQ(c.method(), "POST");
    }
}

TEST(RedirectChain, ChoosesMethodAndBodyByStatus) {
    struct Case {
        std::string method;
        int status;
        std::string nextMethod;
        bool keepsBody;
    };
    const Case cases[] = {
        {"POST", 301, "GET", false},   {"POST", 302, "GET", false}, {"PUT", 303, "GET", false},
        {"DELETE", 301, "GET", false}, {"get", 301, "GET", false},  {"GET", 302, "GET", false},
        {"HEAD", 303, "HEAD", false},  {"POST", 307, "POST", true}, {"PUT", 308, "PUT", true},
        {"get", 307, "get", true},     {"HEAD", 308, "HEAD", true},
    };
    for (const auto& c : cases) {
        RedirectChain ch = chain(c.method, "http://h/a");
        RedirectStep step = ch.onAnswer(c.status, locatedAt("/b"));
        ASSERT_EQ(step.kind, RedirectStep::Kind::follow) << c.method << " " << c.status;
        EXPECT_EQ(ch.method(), c.nextMethod) << c.method << " " << c.status;
        EXPECT_EQ(step.keepsBody, c.keepsBody) << c.method << " " << c.status;
        EXPECT_EQ(ch.firstMethod(), c.method);
    }
}

TEST(RedirectChain, ResolvesLocationAgainstTheCurrentUrl) {
    const std::pair<std::string, std::string> cases[] = {
        {"/b?x=1", "http://h:1/b?x=1"},
        {"d", "http://h:1/a/d"},
        {"../e", "http://h:1/e"},
        {"?q", "http://h:1/a/c?q"},
        {"//other:2/f", "http://other:2/f"},
        {"https://secure/g", "https://secure/g"},
    };
    for (const auto& [location, next] : cases) {
        RedirectChain c = chain("GET", "http://h:1/a/c");
        ASSERT_EQ(c.onAnswer(302, {{"location", location}}).kind, RedirectStep::Kind::follow) << location;
        EXPECT_EQ(c.url().toString(), next) << location;
    }
}

TEST(RedirectChain, FailsOnAnUnparsableLocationNamingTheCurrentUrl) {
    RedirectChain c = chain("POST", "http://u:secret@h/a");
    RedirectStep step = c.onAnswer(302, locatedAt("http://x:topsecret@h/%zz"));
    ASSERT_EQ(step.kind, RedirectStep::Kind::fail);
    EXPECT_EQ(step.failedUrl.redacted(), "http://u:***@h/a");
    EXPECT_EQ(step.cause, R"(failed to parse Location header "http://x:***@h/%zz": parse "http://x:***@h/%zz": )"
                          R"(invalid URL escape "%zz")");
}

TEST(RedirectChain, StopsAtTheTenthRedirect) {
    RedirectChain c = chain("POST", "http://h/0");
    for (int hop = 1; hop <= 9; ++hop) {
        RedirectStep step = c.onAnswer(307, locatedAt("/" + std::to_string(hop)));
        ASSERT_EQ(step.kind, RedirectStep::Kind::follow) << hop;
    }
    EXPECT_EQ(c.url().toString(), "http://h/9");  // the tenth request
    RedirectStep step = c.onAnswer(302, locatedAt("http://u:pw@h/10"));
    ASSERT_EQ(step.kind, RedirectStep::Kind::fail);
    EXPECT_EQ(step.cause, "stopped after 10 redirects");
    EXPECT_EQ(step.failedUrl.redacted(), "http://u:***@h/10");
    EXPECT_EQ(c.url().toString(), "http://h/9");
    // An answer that is no redirect still ends the call normally.
    EXPECT_EQ(c.onAnswer(200, {}).kind, RedirectStep::Kind::finalAnswer);
}

TEST(RedirectChain, DropsCredentialsForTheRestOfTheChainOnceAnotherHostIsReached) {
    const net::HeaderFields first{{"Authorization", "Bearer k"}, {"Cookie", "c=1"},          {"Cookie2", "x"},
                             {"Proxy-Authenticate", "p"},   {"Proxy-Authorization", "q"}, {"Www-Authenticate", "w"},
                             {"X-Api-Key", "kept"}};
    struct Case {
        std::string from;
        std::vector<std::string> hops;
        bool credentialsAtEnd;
    };
    const Case cases[] = {
        {"http://example.com/", {"http://example.com/b"}, true},
        {"http://example.com/", {"http://example.com:8080/b"}, true},
        {"http://example.com/", {"http://api.example.com/b"}, true},
        {"http://example.com/", {"https://a.b.example.com/b"}, true},
        {"http://example.com/", {"http://other.com/b"}, false},
        {"http://example.com/", {"http://notexample.com/b"}, false},
        {"http://api.example.com/", {"http://example.com/b"}, false},
        {"http://example.com/", {"http://other.com/b", "http://example.com/c"}, false},
        {"http://[::1]:8080/", {"http://[::1]:9090/b"}, true},
        {"http://127.0.0.1/", {"http://127.0.0.2/b"}, false},
    };
    for (const auto& c : cases) {
        RedirectChain ch = chain("GET", c.from, first);
        for (const auto& hop : c.hops) ASSERT_EQ(ch.onAnswer(301, locatedAt(hop)).kind, RedirectStep::Kind::follow);
        EXPECT_EQ(net::fieldValue(ch.headers(), "X-Api-Key"), "kept");
        if (c.credentialsAtEnd) {
            EXPECT_EQ(ch.headers().size(), first.size() + 1) << c.hops.back();  // with Referer
        } else {
            EXPECT_THAT(names(ch.headers()), UnorderedElementsAre("X-Api-Key", "Referer")) << c.hops.back();
        }
    }
}

TEST(RedirectChain, AddsRefererOfThePreviousUrl) {
    RedirectChain c = chain("GET", "http://user:pw@h/a?q=1#top", {{"X-A", "1"}});
    ASSERT_EQ(c.onAnswer(302, locatedAt("/b")).kind, RedirectStep::Kind::follow);
    EXPECT_EQ(net::fieldValue(c.headers(), "Referer"), "http://h/a?q=1");
    ASSERT_EQ(c.onAnswer(302, locatedAt("https://s/c")).kind, RedirectStep::Kind::follow);
    EXPECT_EQ(net::fieldValue(c.headers(), "Referer"), "http://h/b");  // the second URL, its user information left out
    EXPECT_THAT(names(c.headers()), ElementsAre("X-A", "Referer"));
    // From https to http: none.
    ASSERT_EQ(c.onAnswer(302, locatedAt("http://s/d")).kind, RedirectStep::Kind::follow);
    EXPECT_EQ(net::findField(c.headers(), "Referer"), nullptr);
}

TEST(RedirectChain, KeepsARefererTheRequestCarries) {
    RedirectChain given = chain("GET", "https://h/a", {{"Referer", "https://app/"}});
    ASSERT_EQ(given.onAnswer(302, locatedAt("/b")).kind, RedirectStep::Kind::follow);
    EXPECT_THAT(given.headers(), ElementsAre(::testing::Field(&net::HeaderField::value, "https://app/")));
    ASSERT_EQ(given.onAnswer(302, locatedAt("http://h/c")).kind, RedirectStep::Kind::follow);
    EXPECT_EQ(net::fieldValue(given.headers(), "Referer"), "https://app/");

    RedirectChain empty = chain("GET", "http://h/a", {{"Referer", ""}});
    ASSERT_EQ(empty.onAnswer(302, locatedAt("/b")).kind, RedirectStep::Kind::follow);
    EXPECT_THAT(empty.headers(), ElementsAre(::testing::Field(&net::HeaderField::value, "http://h/a")));
}

TEST(RedirectChain, UserInformationStaysOnlyWithTheUrlThatCarriesIt) {
    RedirectChain c = chain("GET", "http://user:pw@h/a");
    ASSERT_EQ(c.onAnswer(302, locatedAt("/b")).kind, RedirectStep::Kind::follow);
    EXPECT_TRUE(c.url().hasUser);  // a relative Location stays with the same credentials
    ASSERT_EQ(c.onAnswer(302, locatedAt("http://other/c")).kind, RedirectStep::Kind::follow);
    EXPECT_FALSE(c.url().hasUser);
    EXPECT_THAT(c.url().redacted(), Not(HasSubstr("pw")));
}

}  // namespace
}  // namespace qv::http
