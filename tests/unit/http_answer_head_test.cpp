// The answer's head as the caller sees it: canonical names, and the fields of
// the transfer itself taken out.
#include "internal/http/detail/answer_head.h"

#include "internal/net/fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const net::HeaderFields& fields) {
    Pairs out;
    for (const auto& f : fields) out.emplace_back(f.name, f.value);
    return out;
}

TEST(SettleAnswer, CanonicalisesNamesAndKeepsOrderAndRepeats) {
    SettledAnswer a = settleAnswer(200,
                                   {{"content-type", "text/plain"}, {"x-request-id", "1"}, {"SET-COOKIE", "a=1"},
                                    {"set-cookie", "b=2"}, {"bad name", "x"}},
                                   {AnswerProtocol::http2, false, false});
    EXPECT_EQ(pairs(a.fields), (Pairs{{"Content-Type", "text/plain"},
                                      {"X-Request-Id", "1"},
                                      {"Set-Cookie", "a=1"},
                                      {"Set-Cookie", "b=2"},
                                      {"bad name", "x"}}));
    EXPECT_FALSE(a.unpackGzip);
}

TEST(SettleAnswer, RemovesTransferFieldsOfAChunkedAnswer) {
    net::HeaderFields received{{"Content-Type", "text/event-stream"}, {"transfer-encoding", "chunked"},
                          {"Content-Length", "10"},              {"Trailer", "X-Sum"},
                          {"X-A", "1"}};
    EXPECT_EQ(pairs(settleAnswer(200, received, {AnswerProtocol::http1_1, false, false}).fields),
              (Pairs{{"Content-Type", "text/event-stream"}, {"X-A", "1"}}));
    // An HTTP/1.0 answer is not chunked: only Transfer-Encoding goes.
    EXPECT_EQ(pairs(settleAnswer(200, received, {AnswerProtocol::http1_0, false, false}).fields),
              (Pairs{{"Content-Type", "text/event-stream"}, {"Content-Length", "10"}, {"Trailer", "X-Sum"},
                     {"X-A", "1"}}));
    // Without chunks, Trailer and Content-Length stay.
    EXPECT_EQ(pairs(settleAnswer(200, {{"Content-Length", "3"}, {"Trailer", "X"}},
                                 {AnswerProtocol::http1_1, false, false})
                        .fields),
              (Pairs{{"Content-Length", "3"}, {"Trailer", "X"}}));
}

TEST(SettleAnswer, RemovesConnectionOfAnHttp11AnswerThatCloses) {
    struct Case {
        AnswerProtocol protocol;
        net::HeaderFields received;
        bool kept;
    };
    const Case cases[] = {
        {AnswerProtocol::http1_1, {{"Connection", "close"}}, false},
        {AnswerProtocol::http1_1, {{"Connection", "Keep-Alive, CLOSE"}}, false},
        {AnswerProtocol::http1_1, {{"Connection", "keep-alive"}, {"connection", "close"}}, false},
        {AnswerProtocol::http1_1, {{"Connection", "keep-alive"}}, true},
        {AnswerProtocol::http1_1, {{"Connection", "closed"}}, true},
        {AnswerProtocol::http1_0, {{"Connection", "close"}}, true},
    };
    for (const auto& c : cases) {
        SettledAnswer a = settleAnswer(200, c.received, {c.protocol, false, false});
        EXPECT_EQ(a.fields.size(), c.kept ? c.received.size() : 0u) << c.received.front().value;
    }
}

TEST(SettleAnswer, UnpacksGzipOnlyWhenAskedForAndABodyFollows) {
    const net::HeaderFields gzipAnswer{{"Content-Encoding", "gzip"}, {"Content-Length", "42"}, {"Vary", "Accept-Encoding"}};
    struct Case {
        std::string name;
        int status;
        net::HeaderFields received;
        AnswerContext context;
        bool unpacked;
    };
    const Case cases[] = {
        {"asked", 200, gzipAnswer, {AnswerProtocol::http1_1, false, true}, true},
        {"asked over HTTP/2", 200, {{"content-encoding", "gzip"}}, {AnswerProtocol::http2, false, true}, true},
        {"any case", 200, {{"Content-Encoding", "GZip"}}, {AnswerProtocol::http1_1, false, true}, true},
        {"404 too", 404, gzipAnswer, {AnswerProtocol::http1_1, false, true}, true},
        {"relayed Accept-Encoding", 200, gzipAnswer, {AnswerProtocol::http1_1, false, false}, false},
        {"other coding", 200, {{"Content-Encoding", "br"}}, {AnswerProtocol::http1_1, false, true}, false},
        {"coding list", 200, {{"Content-Encoding", "gzip, br"}}, {AnswerProtocol::http1_1, false, true}, false},
        {"HEAD", 200, gzipAnswer, {AnswerProtocol::http1_1, true, true}, false},
        {"204", 204, gzipAnswer, {AnswerProtocol::http1_1, false, true}, false},
        {"304", 304, gzipAnswer, {AnswerProtocol::http1_1, false, true}, false},
        {"empty body", 200, {{"Content-Encoding", "gzip"}, {"Content-Length", "0"}},
         {AnswerProtocol::http1_1, false, true}, false},
    };
    EXPECT_EQ(pairs(settleAnswer(200, gzipAnswer, {AnswerProtocol::http1_1, false, true}).fields),
              (Pairs{{"Vary", "Accept-Encoding"}}));
    for (const auto& c : cases) {
        SettledAnswer a = settleAnswer(c.status, c.received, c.context);
        EXPECT_EQ(a.unpackGzip, c.unpacked) << c.name;
        if (c.unpacked) {
            EXPECT_EQ(net::findField(a.fields, "Content-Encoding"), nullptr) << c.name;
            EXPECT_EQ(net::findField(a.fields, "Content-Length"), nullptr) << c.name;
        } else {
            EXPECT_EQ(pairs(a.fields), pairs(c.received)) << c.name;
        }
    }
}

}  // namespace
}  // namespace qv::http
