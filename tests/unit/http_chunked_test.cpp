// Taking chunked answer bodies apart, whole and in pieces of every size.
#include "internal/http/detail/chunked.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

struct Outcome {
    std::string data;
    std::size_t used = 0;
    bool ended = false;
    std::string error;
};

// Feeds body in pieces of pieceSize bytes, as a connection would.
Outcome takeApart(std::string_view body, std::size_t pieceSize) {
    ChunkedBody chunked;
    Outcome outcome;
    for (std::size_t at = 0; at < body.size() && !chunked.ended(); at += pieceSize) {
        std::string_view piece = body.substr(at, pieceSize);
        while (!piece.empty() && !chunked.ended()) {
            auto step = chunked.take(piece);
            if (!step) {
                outcome.error = step.error().text();
                return outcome;
            }
            outcome.data.append(step->data);
            outcome.used += step->used;
            piece.remove_prefix(step->used);
        }
    }
    outcome.ended = chunked.ended();
    return outcome;
}

TEST(ChunkedBody, YieldsTheDataAndStopsAtTheEndWhateverThePieces) {
    struct Case {
        std::string body;
        std::string data;
        bool ended;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", true},
        {"3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789", true},
        {"3;name=value\r\nabc\r\n0;last\r\n\r\n", "abc", true},                  // extensions are skipped
        {"3\r\nabc\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", "abc", true},        // so are trailer fields
        {"3\nabc\n0\n\n", "abc", true},                                            // bare line feeds
        {"3 \r\nabc\r\n0\r\n\r\n", "abc", true},                                   // blanks after the size
        {"5\r\nhel", "hel", false},                                                // cut inside a chunk
        {"5\r\nhello\r\n", "hello", false},                                        // no last chunk
        {"0\r\n", "", false},                                                      // no end of the trailer
    };
    for (const auto& c : cases) {
        for (std::size_t pieceSize : {std::size_t(1), std::size_t(2), std::size_t(7), c.body.size() + 1}) {
            Outcome outcome = takeApart(c.body, pieceSize);
            EXPECT_EQ(outcome.error, "") << c.body;
            EXPECT_EQ(outcome.data, c.data) << c.body << " in pieces of " << pieceSize;
            EXPECT_EQ(outcome.ended, c.ended) << c.body;
        }
    }
}

TEST(ChunkedBody, LeavesWhatFollowsTheEnd) {
    const std::string body = "2\r\nok\r\n0\r\n\r\n";
    Outcome outcome = takeApart(body + "HTTP/1.1 200 OK\r\n", 1000);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.used, body.size());
}

TEST(ChunkedBody, RefusesBrokenFramingForGood) {
    const std::string cases[] = {
        "\r\n",                              // no size
        "zz\r\n",                            // not hex
        "-1\r\n",
        "3x\r\nabc\r\n",                     // junk after the size
        "3\r\nabcd\r\n",                     // more data than announced
        "4000000000000001\r\n",              // beyond 2^62
        "10000000000000000000\r\n",          // beyond 64 bits
        "1;" + std::string(5000, 'e') + "\r\n",  // an endless extension
    };
    for (const auto& body : cases) {
        for (std::size_t pieceSize : {std::size_t(1), body.size() + 1}) {
            EXPECT_EQ(takeApart(body, pieceSize).error, "malformed chunked encoding") << body;
        }
        ChunkedBody chunked;
        std::string_view rest = body;
        while (!rest.empty()) {
            auto step = chunked.take(rest);
            if (!step) break;
            rest.remove_prefix(step->used);
        }
        auto again = chunked.take("0\r\n\r\n");
        ASSERT_FALSE(again) << body;
        EXPECT_EQ(again.error().kind(), Error::Kind::protocol);
    }
}

}  // namespace
}  // namespace qv::http
