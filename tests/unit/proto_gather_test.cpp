/*
 * Feeds JSON messages to a MessageGatherer in pieces and compares what decodeMsg reads from the
 * gathered message with what it reads from the whole text. Each piece goes through add into one
 * message string, then finish closes the message and returns a value that is set when the body was
 * already decoded. That value and the message belong together and go to decodeMsg as a pair. The
 * tests share one large body and its base64 text, built once at startup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "internal/proto/gather.h"
#include "internal/proto/msg.h"
#include "internal/text/base64.h"

namespace qv::proto {
namespace {

// What decodeMsg makes of a message: the record, or the error text.
std::string outcome(const Result<Msg>& r) {
    // The two prefixes keep a record from ever comparing equal to an error.
    if (!r) return "error: " + r.error().text();
    return "record: " + encodeMsg(*r);
}

struct Gathered {
    std::string message;
    // Without a value the body is still base64 text inside message, left for decodeMsg to decode.
    std::optional<json::DecodedString> decodedBody;
    std::size_t largest = 0;  // the most the message held at any time
};

// piece must be above zero or the loop never advances; the last piece may be shorter, since substr
// stops at the end of the text.
Gathered gather(std::string_view text, std::size_t piece, std::size_t followFrom = MessageGatherer::kFollowFrom) {
    MessageGatherer gatherer(followFrom);
    Gathered g;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        gatherer.add(g.message, text.substr(at, piece));
        g.largest = std::max(g.largest, g.message.size());
    }
    g.decodedBody = gatherer.finish(g.message);
    return g;
}

// Bytes whose base64 holds every character of the alphabet, "+" and "/"
// included.
std::string bytesOf(std::size_t n) {
    std::string b;
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1, where i * 37 alone gives 0 for both. Bytes decoded into the wrong place therefore show
    // up.
    for (std::size_t i = 0; i < n; ++i) b += static_cast<char>(i * 37 + i / 251);
    return b;
}

std::string base64(std::string_view bytes) {
    std::string t;
    text::appendBase64(t, bytes);
    return t;
}

// Must stand before kText, which reads it: globals of one file are initialized in the order they
// are written. 120000 divides by 3, so kText is 160000 characters without padding, and dropping
// one or two leading bytes gives one or two padding characters.
const std::string kBytes = bytesOf(120000);
const std::string kText = base64(kBytes);

// members must not be empty, because a comma precedes it. Where a case leaves a string open, the
// closing brace added here becomes part of that string.
std::string request(std::string_view members) { return R"({"type":"request","id":"7",)" + std::string(members) + "}"; }

// Whatever the message holds and however its payload is cut, the record or
// error read from the gathered message is the one read from its text.
TEST(MessageGatherer, ReadsAsTheWholeTextReads) {
    std::string slashes = kText;  // "/" written as the escape some writers use
    // The slash now sits at i + 1, so the search resumes at i + 2; resuming any earlier would find
    // the same slash forever.
    for (std::size_t i = 0; (i = slashes.find('/', i)) != std::string::npos; i += 2) slashes.replace(i, 1, "\\/");
    std::string lines;  // escaped line breaks every 76 characters
    for (std::size_t i = 0; i < kText.size(); i += 76) lines += kText.substr(i, 76) + "\\r\\n";
    std::string faulty = kText;
    faulty[100000] = '*';
    // Far deeper than decodeMsg accepts, so that case compares two error texts, although the body
    // behind the nesting is still decoded on the way.
    const std::string nested = std::string(70000, '[') + std::string(70000, ']');

    struct Case {
        const char* name;
        std::string text;
        // Says only whether finish reports a decoded body, not whether the message is valid:
        // several true rows end in a syntax or type error.
        bool decodedAsItCame;
    };
    // The false rows are those where the body has to stay text: its string holds escapes, a fault
    // or no end, its key is written with an escape, it is no string member of the outermost
    // object, or the message is small.
    const Case cases[] = {
        {"body last", request(R"("body":")" + kText + "\"" ), true},
        {"body first, then members", R"({"body":")" + kText + R"(","type":"request","id":"7"})", true},
        {"one padding character", request(R"("body":")" + base64(kBytes.substr(1)) + "\""), true},
        {"two padding characters", request(R"("body":")" + base64(kBytes.substr(2)) + "\""), true},
        {"white space around the members", "\n { \"type\" : \"request\" ,\r\n\t\"body\" :\t\"" + kText + "\" }  ", true},
        {"the key in other case", request(R"("BoDy":")" + kText + "\""), true},
        {"trailing bytes after the value", request(R"("body":")" + kText + "\"") + " [ junk", true},
        {"a body after a large member", request(R"("headers":{"X-Pad":")" + std::string(70000, 'p') + R"("},"body":")" + kText + "\""), true},
        {"a body after deep nesting", request(R"("x":)" + nested + R"(,"body":")" + kText + "\""), true},
        {"escaped quotes and braces in a member before", request(R"("path":"\"}{\\\"","body":")" + kText + "\""), true},
        {"a second body, which wins", request(R"("body":")" + kText + R"(","body":"aGk=")"), true},
        {"a syntax error after the body", request(R"("body":")" + kText + R"(",,"x":1)"), true},
        {"a type error after the body", request(R"("body":")" + kText + R"(","status":"x")"), true},
        {"the key written with an escape", request(R"("b\u006fdy":")" + kText + "\""), false},
        {"escaped slashes", request(R"("body":")" + slashes + "\""), false},
        {"escaped line breaks", request(R"("body":")" + lines + "\""), false},
        {"a fault deep inside", request(R"("body":")" + faulty + "\""), false},
        {"padding in the middle", request(R"("body":")" + base64(kBytes.substr(1)) + kText + "\""), false},
        {"a group cut short", request(R"("body":")" + kText.substr(1) + "\""), false},
        {"the string left open", request(R"("body":")" + kText), false},
        {"a control byte in the string", request(R"("body":")" + kText + "\x01\""), false},
        {"a body as bytes in an array", request(R"("body":[1,2,3],"x":")" + kText + "\""), false},
        {"a body inside another member", request(R"("headers":{"body":")" + kText + R"("})"), false},
        {"a syntax error before the body", request(R"("id":7 8,"body":")" + kText + "\""), true},
        {"a message that is an array", "[" + request(R"("body":")" + kText + "\"") + "]", false},
        {"a small message", request(R"("body":"aGVsbG8=")"), false},
    };
    for (const Case& c : cases) {
        const std::string want = outcome(decodeMsg(c.text));
        // Pieces of 1, 3 and 4093 bytes cut through groups of four base64 characters and through
        // escapes; the last size hands over the whole text at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4093}, std::size_t{65536}, c.text.size()}) {
            Gathered g = gather(c.text, piece);
            EXPECT_EQ(g.decodedBody.has_value(), c.decodedAsItCame) << c.name << ", pieces of " << piece;
            EXPECT_EQ(outcome(decodeMsg(std::move(g.message), g.decodedBody)), want) << c.name << ", pieces of " << piece;
            // Followed from the first byte on, a small message too.
            Gathered early = gather(c.text, piece, 0);
            EXPECT_EQ(outcome(decodeMsg(std::move(early.message), early.decodedBody)), want)
                << c.name << ", pieces of " << piece << ", followed from the start";
        }
    }
}

// An upload in pieces never has its whole text held: the message holds the
// bytes decoded so far and at most the piece that came last.
TEST(MessageGatherer, HoldsALargeBodyAsItsBytes) {
    const std::string text = request(R"("body":")" + kText + "\"");
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{65536}}) {
        Gathered g = gather(text, piece);
        ASSERT_TRUE(g.decodedBody.has_value());
        // The 100 covers the members around the body, 37 bytes here. With pieces of 4096 the limit
        // is 124196, below the 160037 bytes of the text, so holding the text whole would fail.
        EXPECT_LE(g.largest, std::max<std::size_t>(65536, kBytes.size() + 100 + piece)) << "pieces of " << piece;
        auto read = decodeMsg(std::move(g.message), g.decodedBody);
        ASSERT_TRUE(read.ok()) << read.error().text();
        EXPECT_EQ(read->Body, kBytes);
        EXPECT_EQ(read->ID, "7");
    }
}

// One gatherer serves message after message, whatever the one before left.
TEST(MessageGatherer, StartsAfreshForEachMessage) {
    MessageGatherer gatherer;
    // The first text ends inside its body string, so the gatherer is left in the middle of a body
    // when the next message starts; the small third one then stands between two large ones.
    const std::string texts[] = {request(R"("body":")" + kText), request(R"("body":")" + kText + "\""),
                                 request(R"("body":"aGk=")"), request(R"("body":")" + kText + "\"")};
    for (const std::string& text : texts) {
        std::string message;
        for (std::size_t at = 0; at < text.size(); at += 5000) gatherer.add(message, std::string_view(text).substr(at, 5000));
        const auto decodedBody = gatherer.finish(message);
        EXPECT_EQ(outcome(decodeMsg(std::move(message), decodedBody)), outcome(decodeMsg(text)));
    }
}

}  // namespace
}  // namespace qv::proto
