// The head of an answer as curl hands it over, and the causes of failed
// transfers.
#include "internal/net/curl_cause.h"
#include "internal/net/fields.h"
#include "internal/net/head.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::net {
namespace {

TEST(CurlCause, NamesCutBodiesLikeAReaderWouldAndTellsTheKind) {
    struct Case { CURLcode code; const char* buffer; std::string text; Error::Kind kind; };
    const Case cases[] = {
        {CURLE_PARTIAL_FILE, "transfer closed with 90 bytes remaining to read", "unexpected EOF",
         Error::Kind::endOfStream},
        {CURLE_GOT_NOTHING, "Empty reply from server", "EOF", Error::Kind::endOfStream},
        {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1", "Failed to connect to 127.0.0.1 port 1",
         Error::Kind::other},
        {CURLE_COULDNT_CONNECT, "", curl_easy_strerror(CURLE_COULDNT_CONNECT), Error::Kind::other},
        {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30001 milliseconds",
         "Connection timed out after 30001 milliseconds", Error::Kind::timeout},
        {CURLE_WEIRD_SERVER_REPLY, "", curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY), Error::Kind::protocol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Error cause = curlCause(c.code, c.buffer);
        EXPECT_EQ(cause.text(), c.text);
        EXPECT_EQ(cause.kind(), c.kind);
    }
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
        {{"HTTP/1.1 200 OK\r\n", "no colon here\r\n"}, "malformed MIME header line"},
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

}  // namespace
}  // namespace qv::net
