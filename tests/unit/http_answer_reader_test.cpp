// The answer reader on whole answers, given at once and byte by byte: where
// each answer ends, what its body is, whether its connection may be kept,
// and what it refuses.
#include "internal/http/detail/answer_reader.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

struct Read {
    std::string outcome;  // "ended", "open" (more to come), "closed" (ended by the close) or the failure
    std::string body;
    std::size_t left = 0;  // bytes after the end of the answer, not taken
    bool keepAlive = false;
    int interimHeads = 0;
};

// Reads answer in pieces of pieceSize; closes the connection after the last
// byte when close is set.
Read readAnswer(std::string_view answer, std::size_t pieceSize, bool headRequest, bool close) {
    AnswerReader reader(headRequest);
    Read read;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < answer.size() && !reader.ended(); at += pieceSize) {
        std::string_view piece = answer.substr(at, pieceSize);
        while (!piece.empty() && !reader.ended()) {
            auto step = reader.put(piece);
            if (!step) {
                read.outcome = step.error().text();
                EXPECT_EQ(step.error().kind(), Error::Kind::protocol) << read.outcome;
                return read;
            }
            if (step->kind == AnswerReader::Step::Kind::interimHead) ++read.interimHeads;
            read.body.append(step->piece);
            taken += step->used;
            piece.remove_prefix(step->used);
        }
    }
    if (reader.ended()) {
        read.outcome = "ended";
    } else if (close) {
        auto closed = reader.closed();
        read.outcome = closed ? "closed" : closed.error().text();
    } else {
        read.outcome = "open";
    }
    read.keepAlive = reader.ended() && reader.keepAlive();
    read.left = answer.size() - taken;
    return read;
}

TEST(AnswerReader, FramesEachAnswerAlikeInAnyPieces) {
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string answer;
        bool headRequest;
        bool close;  // the peer closes after the last byte
        Read expected;
    } cases[] = {
        {"by length, bytes after it not taken", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP", false, false,
         {"ended", "abc", 4, true}},
        {"chunked with a trailer", chunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", false, false,
         {"ended", "hello", 0, true}},
        {"chunked, cut", chunkedHead + "5\r\nhel", false, true, {"unexpected EOF", "hel", 0, false}},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\nto the end", false, true, {"closed", "to the end", 0, false}},
        {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false,
         {"ended", "ok", 0, false}},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", false, false,
         {"ended", "ok", 0, true}},
        {"Connection: close", "HTTP/1.1 200 OK\r\nconnection: x, Close\r\nContent-Length: 0\r\n\r\n", false, false,
         {"ended", "", 0, false}},
        {"a length that announces more", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, true,
         {"unexpected EOF", "abc", 0, false}},
        {"HEAD, with a length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", true, false, {"ended", "", 0, true}},
        {"204, 304: no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false, false,
         {"ended", "", 0, true}},
        {"101 keeps nothing", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", false, false, {"ended", "", 0, false}},
        {"interim heads first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         false, false, {"ended", "", 0, true, 2}},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\n!", false, false, {"ended", "!", 0, true}},
        {"no answer at all", "", false, true, {"unexpected EOF", "", 0, false}},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le", false, true, {"unexpected EOF", "", 0, false}},
        {"no HTTP/1 answer", "SSH-2.0-x\r\n\r\n", false, false, {"malformed HTTP response \"SSH-2.0-x\""}},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, false, {"malformed HTTP response"}},
        {"a status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false, false, {"malformed HTTP response"}},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, false,
         {"bad Content-Length \"1x\""}},
        {"a length of 19 digits", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", false, false,
         {"bad Content-Length \"1000000000000000000\""}},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, false,
         {"http: message cannot contain multiple Content-Length headers; got [\"1\" \"2\"]"}},
        {"a field line without a colon", "HTTP/1.1 200 OK\r\nnot a field\r\n\r\n", false, false,
         {"malformed MIME header line"}},
        {"broken chunks", chunkedHead + "zz\r\n", false, false, {"malformed chunked encoding"}},
        {"a head beyond its limit", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(kLongestAnswerHead, 'b') + "\r\n\r\n", false,
         false, {"answer head too large"}},
    };
    for (const auto& c : cases) {
        for (std::size_t pieceSize : {c.answer.size() + 1, std::size_t(1), std::size_t(7)}) {
            Read read = readAnswer(c.answer, pieceSize, c.headRequest, c.close);
            const std::string where = std::string(c.what) + ", in pieces of " + std::to_string(pieceSize);
            EXPECT_EQ(read.outcome, c.expected.outcome) << where;
            if (c.expected.outcome.find(' ') != std::string::npos && c.expected.outcome != "unexpected EOF") {
                continue;  // the answer was refused: what was read before is of no concern
            }
            EXPECT_EQ(read.body, c.expected.body) << where;
            EXPECT_EQ(read.left, c.expected.left) << where;
            EXPECT_EQ(read.keepAlive, c.expected.keepAlive) << where;
            EXPECT_EQ(read.interimHeads, c.expected.interimHeads) << where;
        }
    }
}

TEST(AnswerReader, RulesBothRoadsShare) {
    EXPECT_TRUE(answerHasBody(200, false));
    EXPECT_TRUE(answerHasBody(101 + 99, false));
    for (int status : {100, 101, 199, 204, 304}) EXPECT_FALSE(answerHasBody(status, false)) << status;
    EXPECT_FALSE(answerHasBody(200, true));

    EXPECT_EQ(contentLengthValue("0"), 0u);
    EXPECT_EQ(contentLengthValue("007"), 7u);
    EXPECT_EQ(contentLengthValue("999999999999999999"), 999999999999999999u);
    for (std::string_view refused : {"", "1000000000000000000", "+1", "1 ", "0x10", "-1"}) {
        EXPECT_EQ(contentLengthValue(refused), std::nullopt) << refused;
    }
}

TEST(AnswerReader, TakesTheAnnouncedIdleLimitWithinItsBounds) {
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"timeout=5", 5},
        {"timeout=5, max=100", 5},
        {"max=100, Timeout = 90", 90},
        {"timeout=1", 1},
        {"timeout=0", std::nullopt},
        {"timeout=91", std::nullopt},
        {"timeout=5s", std::nullopt},
        {"timeout=", std::nullopt},
        {"timeout=-5", std::nullopt},
        {"max=5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, seconds] : cases) {
        auto limit = announcedIdleLimit({{"Keep-Alive", value}});
        EXPECT_EQ(limit ? std::optional<int>(static_cast<int>(limit->count())) : std::nullopt, seconds) << value;
    }
    EXPECT_EQ(announcedIdleLimit({}), std::nullopt);

    // Only an answer whose connection may be kept carries one.
    AnswerReader closing;
    ASSERT_TRUE(closing.put("HTTP/1.1 204 No Content\r\nConnection: close\r\nKeep-Alive: timeout=5\r\n\r\n").ok());
    EXPECT_EQ(closing.idleLimit(), std::nullopt);
    AnswerReader kept;
    ASSERT_TRUE(kept.put("HTTP/1.1 204 No Content\r\nkeep-alive: timeout=5\r\n\r\n").ok());
    EXPECT_EQ(kept.idleLimit(), std::chrono::seconds(5));
}

}  // namespace
}  // namespace qv::http
