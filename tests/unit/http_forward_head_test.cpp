// The head of a forwarded request, as curl is told to write it, the check of
// the fields before anything is sent, and the fields HTTP/2 refuses.
#include "internal/http/detail/forward_head.h"

#include "internal/net/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace qv::http {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

const std::string kDefaultAgentLine = std::string("User-Agent: ") + net::kDefaultUserAgent;

url::Url mustParse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : url::Url{};
}

RequestHead head(std::string_view method, const net::HeaderFields& headers = {}, std::size_t bodySize = 0,
                 std::string_view target = "http://localhost:11434/v1/models") {
    auto result = requestHead(method, mustParse(target), headers, bodySize);
    EXPECT_TRUE(result.ok()) << result.error().text();
    return result.ok() ? *result : RequestHead{};
}

// curl's lines for the head.
std::vector<std::string> linesOf(const RequestHead& h) {
    std::vector<std::string> lines;
    curl_slist* list = curlLines(h);
    for (curl_slist* item = list; item; item = item->next) lines.push_back(item->data);
    curl_slist_free_all(list);
    return lines;
}

// The lines that reach the wire: curl sends no line for "Name:".
std::vector<std::string> sentLines(const RequestHead& h) {
    std::vector<std::string> sent;
    for (const auto& line : linesOf(h)) {
        if (!line.ends_with(":")) sent.push_back(line);
    }
    return sent;
}

TEST(RequestHead, PlainGetAsksForGzipAndKeepsCurlsOwnFieldsOut) {
    RequestHead h = head("GET");
    EXPECT_THAT(linesOf(h), ElementsAre("Host: localhost:11434", kDefaultAgentLine, "Accept-Encoding: gzip", "Accept:"));
    EXPECT_TRUE(h.asksGzip);
}

TEST(RequestHead, PutsRelayedFieldsSortedAndTrimmedBetweenLengthAndGzip) {
    net::HeaderFields relayed{{"X-B", " 1 "},        {"Content-Type", "application/json"}, {"Accept", "*/*"},
                         {"Connection", "close"}, {"A-Z", "\tv\t"},                   {"X-Empty", ""},
                         {"X-Blank", "   "},      {"Authorization", "Bearer k"}};
    RequestHead h = head("POST", relayed, 7);
    EXPECT_THAT(linesOf(h),
                ElementsAre("Host: localhost:11434", kDefaultAgentLine, "Content-Length: 7", "A-Z: v", "Accept: */*",
                            "Authorization: Bearer k", "Connection: close", "Content-Type: application/json",
                            "X-B: 1", "X-Blank;", "X-Empty;", "Accept-Encoding: gzip", "Expect:"));
}

TEST(RequestHead, LengthLineFollowsBodyAndExactMethod) {
    struct Case {
        std::string method;
        std::size_t bodySize;
        std::string line;  // "" for none: curl sends no body and no length then
    };
    const Case cases[] = {
        {"POST", 0, "Content-Length: 0"}, {"PUT", 0, "Content-Length: 0"},  {"PATCH", 0, "Content-Length: 0"},
        {"GET", 0, ""},                   {"DELETE", 0, ""},                  {"HEAD", 0, ""},
        {"post", 0, ""},                  {"OPTIONS", 0, ""},                 {"GET", 3, "Content-Length: 3"},
        {"DELETE", 12, "Content-Length: 12"}, {"post", 1, "Content-Length: 1"},
    };
    for (const auto& c : cases) {
        RequestHead h = head(c.method, {}, c.bodySize);
        const std::vector<std::string> lines = linesOf(h);
        auto length = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.starts_with("Content-Length"); });
        EXPECT_EQ(length == lines.end() ? "" : *length, c.line) << c.method << " " << c.bodySize;
        // curl's own Expect and Content-Type come only with a body.
        const bool suppressed = std::find(lines.begin(), lines.end(), "Content-Type:") != lines.end();
        EXPECT_EQ(suppressed, !c.line.empty()) << c.method << " " << c.bodySize;
    }
}

TEST(RequestHead, NeverSendsRelayedLengthTransferEncodingTrailerOrHost) {
    net::HeaderFields relayed{{"Content-Length", "99"}, {"Transfer-Encoding", "chunked"}, {"Trailer", "X-Sum"},
                         {"Host", "evil.example"}, {"X-A", "1"}};
    RequestHead h = head("POST", relayed, 3);
    EXPECT_THAT(sentLines(h), ElementsAre("Host: localhost:11434", kDefaultAgentLine, "Content-Length: 3", "X-A: 1",
                                          "Accept-Encoding: gzip"));
}

TEST(RequestHead, UserAgentIsRelayedSuppressedOrDefault) {
    const std::pair<net::HeaderFields, std::string> cases[] = {
        {{}, kDefaultAgentLine},
        {{{"User-Agent", "client/2"}}, "User-Agent: client/2"},
        {{{"User-Agent", " client/2\t"}}, "User-Agent: client/2"},
        {{{"User-Agent", ""}}, "User-Agent:"},  // no line at all
        {{{"User-Agent", "  "}}, "User-Agent;"},  // sent, with nothing left of it
    };
    for (const auto& [relayed, line] : cases) {
        const std::vector<std::string> lines = linesOf(head("GET", relayed));
        std::vector<std::string> agents;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(agents),
                     [](const std::string& l) { return l.starts_with("User-Agent"); });
        EXPECT_THAT(agents, ElementsAre(line));
    }
}

TEST(RequestHead, AsksForGzipOnlyWithoutOwnEncodingOrRangeAndNotForHead) {
    struct Case {
        std::string method;
        net::HeaderFields relayed;
        bool asksGzip;
    };
    const Case cases[] = {
        {"GET", {}, true},
        {"POST", {}, true},
        {"HEAD", {}, false},
        {"head", {}, true},  // only exactly HEAD counts
        {"GET", {{"Range", "bytes=0-9"}}, false},
        {"GET", {{"Range", ""}}, true},
        {"GET", {{"Accept-Encoding", "gzip"}}, false},
        {"GET", {{"Accept-Encoding", "identity"}}, false},
        {"GET", {{"Accept-Encoding", ""}}, true},
    };
    for (const auto& c : cases) {
        net::HeaderFields relayed = c.relayed;
        relayed.push_back({"Zz-Last", "1"});  // the last of the request's own lines
        RequestHead h = head(c.method, relayed);
        EXPECT_EQ(h.asksGzip, c.asksGzip) << c.method;
        EXPECT_EQ(sentLines(h).back(), c.asksGzip ? "Accept-Encoding: gzip" : "Zz-Last: 1") << c.method;
    }
    // A relayed Accept-Encoding is sent as it is, empty or not.
    EXPECT_THAT(sentLines(head("GET", {{"Accept-Encoding", ""}})),
                IsSupersetOf({"Accept-Encoding;", "Accept-Encoding: gzip"}));
    EXPECT_THAT(sentLines(head("GET", {{"Accept-Encoding", "identity"}})), Contains("Accept-Encoding: identity"));
}

TEST(RequestHead, HostIsTheTargetsHostAndPort) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://localhost:11434/v1", "Host: localhost:11434"},
        {"https://api.example.com/v1", "Host: api.example.com"},
        {"http://h:/p", "Host: h"},  // an empty port is dropped
        {"http://[::1]:8080/", "Host: [::1]:8080"},
        {"http://[fe80::1%25eth0]:8080/", "Host: [fe80::1]:8080"},  // the zone is the sender's business
        {"http://user:pw@h:81//x/y", "Host: h:81"},
    };
    for (const auto& [target, line] : cases) {
        RequestHead h = head("GET", {}, 0, target);
        ASSERT_FALSE(linesOf(h).empty());
        EXPECT_EQ(linesOf(h)[0], line) << target;
    }
}

TEST(RequestHead, SendsBasicCredentialsOfTheUrlUnlessAuthorizationIsGiven) {
    auto authorization = [](const RequestHead& h) {
        std::vector<std::string> found;
        for (const auto& line : linesOf(h)) {
            if (line.starts_with("Authorization")) found.push_back(line);
        }
        return found;
    };
    EXPECT_THAT(authorization(head("GET", {}, 0, "http://user:pa%3Ass@h/")),
                ElementsAre("Authorization: Basic dXNlcjpwYTpzcw=="));
    EXPECT_THAT(authorization(head("GET", {}, 0, "http://user@h/")), ElementsAre("Authorization: Basic dXNlcjo="));
    EXPECT_THAT(authorization(head("GET", {{"Authorization", ""}}, 0, "http://user:pa%3Ass@h/")),
                ElementsAre("Authorization: Basic dXNlcjpwYTpzcw=="));
    EXPECT_THAT(authorization(head("GET", {{"Authorization", "Bearer k"}}, 0, "http://user:pw@h/")),
                ElementsAre("Authorization: Bearer k"));
    EXPECT_THAT(authorization(head("GET", {}, 0, "http://h/")), ElementsAre());
    // Sorted among the request's own fields.
    EXPECT_THAT(sentLines(head("GET", {{"Accept", "x"}, {"Cookie", "c"}}, 0, "http://Aladdin:open%20sesame@h/")),
                ElementsAre("Host: h", kDefaultAgentLine, "Accept: x", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==",
                            "Cookie: c", "Accept-Encoding: gzip"));
}

TEST(RequestHead, RefusesBadNamesAndControlCharactersInValues) {
    const std::pair<net::HeaderField, std::string> cases[] = {
        {{"X Y", "1"}, R"(invalid header field name "X Y")"},
        {{"", "1"}, R"(invalid header field name "")"},
        {{"X:Y", "1"}, R"(invalid header field name "X:Y")"},
        {{"X-A", "a\nb"}, R"(invalid header field value for "X-A")"},
        {{"X-A", "a\rb"}, R"(invalid header field value for "X-A")"},
        {{"X-A", std::string("a\0b", 3)}, R"(invalid header field value for "X-A")"},
        {{"X-A", "a\x7f"}, R"(invalid header field value for "X-A")"},
        {{"User-Agent", "a\x01"}, R"(invalid header field value for "User-Agent")"},
    };
    for (const auto& [field, text] : cases) {
        auto result = requestHead("GET", mustParse("http://h/"), {field}, 0);
        ASSERT_FALSE(result.ok()) << field.name;
        EXPECT_EQ(result.error().text(), text);
    }
    EXPECT_TRUE(requestHead("GET", mustParse("http://h/"), {{"X-A", "tab\there, bytes \xc3\xa9\xff"}}, 0).ok());
}

TEST(Http2Fields, RefusesConnectionSpecificValues) {
    const std::pair<net::HeaderField, std::string> refused[] = {
        {{"Connection", "upgrade"}, R"(http2: invalid Connection request header: ["upgrade"])"},
        {{"Connection", "close, x"}, R"(http2: invalid Connection request header: ["close, x"])"},
        {{"Transfer-Encoding", "gzip"}, R"(http2: invalid Transfer-Encoding request header: ["gzip"])"},
        {{"Transfer-Encoding", "Chunked"}, R"(http2: invalid Transfer-Encoding request header: ["Chunked"])"},
        {{"Upgrade", "websocket"}, R"(http2: invalid Upgrade request header: ["websocket"])"},
    };
    for (const auto& [field, text] : refused) {
        Status status = checkHttp2Fields({{"X-A", "1"}, field});
        ASSERT_FALSE(status.ok()) << field.value;
        EXPECT_EQ(status.error().text(), text);
    }
    const net::HeaderField allowed[] = {
        {"Connection", ""},          {"Connection", "close"},        {"Connection", "Keep-Alive"},
        {"Connection", "CLOSE"},     {"Transfer-Encoding", ""},      {"Transfer-Encoding", "chunked"},
        {"Upgrade", ""},             {"Upgrade", "chunked"},         {"Keep-Alive", "timeout=5"},
        {"Proxy-Connection", "x"},
    };
    for (const auto& field : allowed) EXPECT_TRUE(checkHttp2Fields({field}).ok()) << field.name << ": " << field.value;
}

}  // namespace
}  // namespace qv::http
