/*
 * Pins down the JSON form of a Msg in both directions: the exact text encodeMsg writes, and the
 * record or error text decodeMsg gives for a message. Most tests are tables whose rows run through
 * encodeMsg or through the decode helper, which turns the result into an Outcome that can be
 * compared. The remaining tests cover long bodies, reuse of the text's buffer, the nesting limit
 * and a full round trip. Error texts are compared word for word, so a change of wording in the
 * decoder shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/proto/msg.h"

namespace qv::proto {
namespace {

using namespace std::string_literals;

Msg response(std::string id) {
    Msg m;
    m.Type = "response";
    m.ID = std::move(id);
    return m;
}

// The type is written even when empty, while the other members are left out when they are empty or
// zero: Msg{} becomes {"type":""}. Members keep one fixed order whatever order they were set in.
TEST(EncodeMsg, WritesTheExactText) {
    Msg ok = response("7");
    ok.Status = 200;
    ok.Headers = {{"Content-Type", "text/plain"}, {"Content-Length", "2"}};
    ok.Body = "ok";

    Msg failed = response("7");
    failed.Error = "read response: unexpected EOF";

    Msg noContent = response("");
    noContent.Status = 204;

    Msg reg;
    reg.Type = "register";
    reg.Key = "k";
    // An empty list is left out, but an empty identifier inside a list keeps its place as "".
    reg.Models = {"model-a", "", "a\"b"};

    Msg ordered = response("1");
    // Headers come out in byte order of their names: upper case before lower case, so "a" is last,
    // and a name before the longer ones that begin with it, so "Content" precedes
    // "Content-Length".
    ordered.Headers = {{"a", "1"}, {"Z", "2"}, {"X-Request-Id", "3"}, {"Date", "4"}, {"Content-Type", "5"},
                       {"Content-Length", "6"}, {"Content", "7"}};

    Msg escaped = response("1");
    escaped.Headers = {{"A", "a<b>&c"}, {"B", "/"}, {"C", "\t"}, {"D", "\x01"}, {"E", "\xe2\x80\xa8"},
                       {"F", "\xff"}, {"G", "\xc3\xa9"}, {"<", "\x1f"}};

    Msg every;
    every.Type = "t";
    every.Key = "k";
    every.Models = {"m"};
    every.ID = "i";
    every.Method = "POST";
    every.Path = "/v1/echo";
    every.Query = "a=1&b=2";
    every.Headers = {{"H", "v"}};
    // The s suffix keeps the leading NUL, where a plain literal would end the string at once. The
    // two bytes encode to "AP8=".
    every.Body = "\x00\xff"s;
    // Only a zero status counts as absent; a negative one is written.
    every.Status = -1;
    every.Error = "e";

    Msg extreme = response("x");
    // The magnitude of this value does not fit into int64, so a writer that negates first and
    // prints afterwards would overflow.
    extreme.Status = INT64_MIN;

    struct Case {
        // A reference avoids copying the records. The Msg{} written in the table lives as long as
        // the table, because brace initialization of an aggregate extends its lifetime.
        const Msg& msg;
        std::string want;
    };
    const Case cases[] = {
        {ok, R"({"type":"response","id":"7","headers":{"Content-Length":"2","Content-Type":"text/plain"},"body":"b2s=","status":200})"},
        {failed, R"({"type":"response","id":"7","error":"read response: unexpected EOF"})"},
        {noContent, R"({"type":"response","status":204})"},
        {Msg{}, R"({"type":""})"},
        {reg, R"({"type":"register","key":"k","models":["model-a","","a\"b"]})"},
        {ordered, R"({"type":"response","id":"1","headers":{"Content":"7","Content-Length":"6","Content-Type":"5","Date":"4","X-Request-Id":"3","Z":"2","a":"1"}})"},
        {escaped, R"({"type":"response","id":"1","headers":{"\u003c":"\u001f","A":"a\u003cb\u003e\u0026c","B":"/","C":"\t","D":"\u0001","E":"\u2028","F":"\ufffd","G":")"
                  "\xc3\xa9" R"("}})"},
        {every, R"({"type":"t","key":"k","models":["m"],"id":"i","method":"POST","path":"/v1/echo","query":"a=1\u0026b=2","headers":{"H":"v"},"body":"AP8=","status":-1,"error":"e"})"},
        {extreme, R"({"type":"response","id":"x","status":-9223372036854775808})"},
    };
    // Each record ends with a newline, added here so that the rows need not repeat it.
    for (const auto& c : cases) EXPECT_EQ(encodeMsg(c.msg), c.want + "\n");
}

// The two-argument form must neither clear nor overwrite the buffer, so a caller can put a record
// behind earlier content.
TEST(EncodeMsg, AppendsBehindWhatTheBufferHolds) {
    std::string out = "head";
    encodeMsg(response("1"), out);
    EXPECT_EQ(out, "head{\"type\":\"response\",\"id\":\"1\"}\n");
}

// The decoded record, or the error text.
struct Outcome {
    // Empty exactly when decoding failed; error is then the text, and otherwise "".
    std::optional<Msg> msg;
    std::string error;
};

Outcome decode(std::string_view text) {
    // Hands over a copy, since decodeMsg takes the string and may reuse its buffer, while the rows
    // still need their text for the failure message.
    auto r = decodeMsg(std::string(text));
    if (!r) return {std::nullopt, r.error().text()};
    return {std::move(r).value(), ""};
}

Msg request(std::string id = "") {
    Msg m;
    m.Type = "request";
    m.ID = std::move(id);
    return m;
}

// Takes the record by value and returns the changed copy, so a row can state its expected record
// in one expression.
Msg with(Msg m, auto&& change) {
    change(m);
    return m;
}

// Reading ends with the first complete value, so "nullx" and trailing junk are accepted. Keys
// match without regard to case, including U+212A for k and U+017F for s, but values keep their
// case. A repeated member replaces the earlier one, except that headers are merged.
TEST(DecodeMsg, ReadsRecords) {
    struct Case {
        std::string text;
        Msg want;
    };
    // null depends on the member: texts and the status keep their value, while models, headers and
    // body are emptied. Inside a list or map, null gives an empty text, or a zero byte in a body
    // array. Line breaks within base64 are skipped, and spare bits in the last group are ignored:
    // "aGl=" reads as "hi" just like "aGk=", because k is 36 and l is 37, which differ only in the
    // two bits that get dropped.
    const Case cases[] = {
        {R"({"type":"request","id":"1"}xyz)", request("1")},
        {" \r\n\t{\"type\":\"request\"} {", request()},
        {"null", Msg{}},
        {"nullx", Msg{}},
        {"{}", Msg{}},
        {R"({"TYPE":"request"})", request()},
        {R"({"type":"Request"})", with(Msg{}, [](Msg& m) { m.Type = "Request"; })},
        {R"({"type":"request","id":"1","id":"2"})", request("2")},
        {R"({"Type":"x","type":"request"})", request()},
        {R"({"type":"request","id":"1","id":null})", request("1")},  // null leaves text as it was
        {R"({"type":"request","\u212aey":"k"})", with(request(), [](Msg& m) { m.Key = "k"; })},
        {"{\"type\":\"request\",\"\xe2\x84\xaa" "EY\":\"k\"}", with(request(), [](Msg& m) { m.Key = "k"; })},
        {R"({"type":"response","\u017ftatus":5})", with(response(""), [](Msg& m) { m.Status = 5; })},
        {R"({"type":"request","method":"POST","path":"/v1/echo","query":"stream=true","headers":{"Content-Type":"application/json"},"body":"e30="})",
         with(request(), [](Msg& m) {
             m.Method = "POST";
             m.Path = "/v1/echo";
             m.Query = "stream=true";
             m.Headers = {{"Content-Type", "application/json"}};
             m.Body = "{}";
         })},
        // unknown keys are skipped with whatever value they hold
        {R"({"x":{"y":[1,{"z":null}],"w":"\u0000"},"type":"request","n":-1.5e9,"b":false})", request()},
        // keys that are read but unused by a request still have their kinds checked
        {R"({"type":"request","key":"k","models":["a"],"status":200,"error":"e"})", with(request(), [](Msg& m) {
             m.Key = "k";
             m.Models = {"a"};
             m.Status = 200;
             m.Error = "e";
         })},
        // texts
        {R"({"id":"\ud83d\ude00"})", with(Msg{}, [](Msg& m) { m.ID = "\xf0\x9f\x98\x80"; })},
        {R"({"id":"\ud83d"})", with(Msg{}, [](Msg& m) { m.ID = "\xef\xbf\xbd"; })},
        {"{\"id\":\"a\xff\"}", with(Msg{}, [](Msg& m) { m.ID = "a\xef\xbf\xbd"; })},
        // status
        {R"({"status":-9223372036854775808})", with(Msg{}, [](Msg& m) { m.Status = INT64_MIN; })},
        {R"({"status":9223372036854775807})", with(Msg{}, [](Msg& m) { m.Status = INT64_MAX; })},
        {R"({"status":-0})", Msg{}},
        {R"({"status":5,"status":null})", with(Msg{}, [](Msg& m) { m.Status = 5; })},
        // models replace the list; a null element is an empty identifier
        {R"({"models":["a","b"],"models":["c",null]})", with(Msg{}, [](Msg& m) { m.Models = {"c", ""}; })},
        {R"({"models":["a"],"models":null})", Msg{}},
        // headers merge, later entries winning; null drops them all
        {R"({"headers":{"A":"1","B":"2"},"HEADERS":{"A":"3"}})",
         with(Msg{}, [](Msg& m) { m.Headers = {{"A", "3"}, {"B", "2"}}; })},
        {R"({"headers":{"A":"1","A":null}})", with(Msg{}, [](Msg& m) { m.Headers = {{"A", ""}}; })},
        {R"({"headers":{"A":"1"},"headers":null,"headers":{"B":"2"}})",
         with(Msg{}, [](Msg& m) { m.Headers = {{"B", "2"}}; })},
        {R"({"headers":{"a\u0041":"\/"}})", with(Msg{}, [](Msg& m) { m.Headers = {{"aA", "/"}}; })},
        // body
        {R"({"body":"aGk="})", with(Msg{}, [](Msg& m) { m.Body = "hi"; })},
        {R"({"body":"aGk=\n"})", with(Msg{}, [](Msg& m) { m.Body = "hi"; })},
        {R"({"body":"aGl="})", with(Msg{}, [](Msg& m) { m.Body = "hi"; })},
        {R"({"body":"aG\r\nk="})", with(Msg{}, [](Msg& m) { m.Body = "hi"; })},
        {R"({"body":"YQ\u003d\u003d"})", with(Msg{}, [](Msg& m) { m.Body = "a"; })},
        {R"({"body":""})", Msg{}},
        {R"({"body":[104,105]})", with(Msg{}, [](Msg& m) { m.Body = "hi"; })},
        {R"({"body":[0,255,null]})", with(Msg{}, [](Msg& m) { m.Body = "\x00\xff\x00"s; })},
        {R"({"body":[]})", Msg{}},
        {R"({"body":"aGk=","body":null})", Msg{}},
        {R"({"body":"aGk=","body":[111]})", with(Msg{}, [](Msg& m) { m.Body = "o"; })},
    };
    for (const auto& c : cases) {
        const Outcome got = decode(c.text);
        // Must be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(got.msg) << c.text << ": " << got.error;
        EXPECT_EQ(*got.msg, c.want) << c.text;
    }
}

// Syntax is checked over the whole value before any member's kind, so a syntax error near the end
// wins over a wrong type near the start. Among the errors found while filling the record, the
// first in text order is reported.
TEST(DecodeMsg, RefusesWhatItCannotRead) {
    struct Case {
        std::string text, error;
    };
    // Base64 errors give a position in the unescaped string. A character outside the alphabet is
    // reported where it stands ("aG-k" at 2), an incomplete group at its start ("hello" at 4), and
    // a missing second padding character at the end of the text ("\n\nQQ=" at 5). Numbers are
    // quoted as written and must be plain integers: 200.0 and 2e2 are refused for the status, and
    // -0 is refused for a byte although the status accepts it.
    const Case cases[] = {
        {"", "unexpected EOF"},
        {"   ", "unexpected EOF"},
        {R"({"type":"request")", "unexpected EOF"},
        {R"({"type":"request","body":"aGk=)", "unexpected EOF"},
        {"[]", "json: cannot unmarshal array into Msg of type Msg"},
        {R"("request")", "json: cannot unmarshal string into Msg of type Msg"},
        {"5", "json: cannot unmarshal number 5 into Msg of type Msg"},
        {"5x", "json: cannot unmarshal number 5 into Msg of type Msg"},
        {"true", "json: cannot unmarshal bool into Msg of type Msg"},
        {R"({"type":1})", "json: cannot unmarshal number 1 into Msg.type of type string"},
        {R"({"type":"request","id":7})", "json: cannot unmarshal number 7 into Msg.id of type string"},
        {R"({"type":"request","status":"200"})", "json: cannot unmarshal string into Msg.status of type int64"},
        {R"({"type":"response","status":"x"})", "json: cannot unmarshal string into Msg.status of type int64"},
        {R"({"status":200.0})", "json: cannot unmarshal number 200.0 into Msg.status of type int64"},
        {R"({"status":2e2})", "json: cannot unmarshal number 2e2 into Msg.status of type int64"},
        {R"({"status":9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into Msg.status of type int64"},
        {R"({"status":true})", "json: cannot unmarshal bool into Msg.status of type int64"},
        {R"({"type":"request","headers":{"A":1}})", "json: cannot unmarshal number 1 into Msg.headers of type string"},
        {R"({"headers":"x"})", "json: cannot unmarshal string into Msg.headers of type map[string]string"},
        {R"({"headers":[]})", "json: cannot unmarshal array into Msg.headers of type map[string]string"},
        {R"({"models":"a"})", "json: cannot unmarshal string into Msg.models of type []string"},
        {R"({"models":[1]})", "json: cannot unmarshal number 1 into Msg.models of type string"},
        {R"({"models":[["a"]]})", "json: cannot unmarshal array into Msg.models of type string"},
        {R"({"key":{}})", "json: cannot unmarshal object into Msg.key of type string"},
        {R"({"error":false})", "json: cannot unmarshal bool into Msg.error of type string"},
        // body
        {R"({"body":"aGk"})", "illegal base64 data at input byte 0"},
        {R"({"body":"aG-k"})", "illegal base64 data at input byte 2"},
        {R"({"body":"aGk=aGk="})", "illegal base64 data at input byte 4"},
        {R"({"body":"hello"})", "illegal base64 data at input byte 4"},
        {R"({"body":"\u00e9QQ=="})", "illegal base64 data at input byte 0"},
        {R"({"body":"\n\nQQ="})", "illegal base64 data at input byte 5"},  // counted in the unescaped text
        {"{\"body\":\"QQ==\xff\"}", "illegal base64 data at input byte 4"},
        {R"({"body":[256]})", "json: cannot unmarshal number 256 into Msg.body of type byte"},
        {R"({"body":[-1]})", "json: cannot unmarshal number -1 into Msg.body of type byte"},
        {R"({"body":[-0]})", "json: cannot unmarshal number -0 into Msg.body of type byte"},
        {R"({"body":[1.0]})", "json: cannot unmarshal number 1.0 into Msg.body of type byte"},
        {R"({"body":["a"]})", "json: cannot unmarshal string into Msg.body of type byte"},
        {R"({"body":true})", "json: cannot unmarshal bool into Msg.body of type []byte"},
        {R"({"body":{}})", "json: cannot unmarshal object into Msg.body of type []byte"},
        {R"({"body":12})", "json: cannot unmarshal number 12 into Msg.body of type []byte"},
        // raw line breaks are not allowed inside a string at all
        {"{\"body\":\"aGk=\n\"}", "invalid character '\\n' in string literal"},
        // the first fill error is the one reported
        {R"({"id":7,"status":"x","body":"!"})", "json: cannot unmarshal number 7 into Msg.id of type string"},
        {R"({"body":"!","id":7})", "illegal base64 data at input byte 0"},
        // but any syntax error in the value comes first
        {R"({"id":7,"x":[tru]})", "invalid character ']' in literal true (expecting 'e')"},
        {R"({"id":7,"body":"!")", "unexpected EOF"},
        {"{\"id\":7,\"ty\x01pe\":1}", "invalid character '\\x01' in string literal"},
        {R"({"type":"request",})", "invalid character '}' looking for beginning of object key string"},
        {R"({"type":"request" "id":"1"})", "invalid character '\"' after object key:value pair"},
    };
    for (const auto& c : cases) {
        const Outcome got = decode(c.text);
        EXPECT_FALSE(got.msg) << c.text;
        EXPECT_EQ(got.error, c.error) << c.text;
    }
}

// The same rules as for short bodies, with the fault or escape placed thousands of characters in,
// so that a fast path for long runs has to give the same bytes and the same positions.
TEST(DecodeMsg, ReadsLongBodiesWhateverTheirStringHolds) {
    // 3000 bytes of "ABC" are 4000 characters of "QUJD".
    std::string bytes, chars;
    for (int i = 0; i < 1000; ++i) {
        bytes += "ABC";
        chars += "QUJD";
    }
    auto body = [](const std::string& text) { return R"({"type":"request","body":")" + text + "\"}"; };
    std::string lines;  // escaped line breaks every 76 characters
    for (std::size_t i = 0; i < chars.size(); i += 76) lines += chars.substr(i, 76) + "\\r\\n";
    std::string escaped = chars;  // an alphabet character written as an escape, deep inside
    escaped.replace(3000, 1, "\\u0051");

    EXPECT_EQ(decode(body(chars)).msg->Body, bytes);
    EXPECT_EQ(decode(body(lines)).msg->Body, bytes);
    EXPECT_EQ(decode(body(escaped)).msg->Body, bytes);
    // 3999 characters leave the last group, which starts at 3996, one short.
    EXPECT_EQ(decode(body(chars.substr(0, 3999))).error, "illegal base64 data at input byte 3996");
    EXPECT_EQ(decode(body(chars + "!")).error, "illegal base64 data at input byte 4000");
    // counted in the unescaped text: 4000 characters and 53 line breaks of two
    EXPECT_EQ(decode(body(lines + "=")).error, "illegal base64 data at input byte 4106");
    // Cuts the message itself, not just the body, so the string never closes and the syntax error
    // comes before any base64 error.
    EXPECT_EQ(decode(body(chars).substr(0, 3000)).error, "unexpected EOF");
    EXPECT_EQ(decode(body(chars + "\x01")).error, "invalid character '\\x01' in string literal");
}

// A large body is decoded over the message's own text and keeps its buffer;
// a small body beside a large text does not keep the text's room.
TEST(DecodeMsg, GivesALargeBodyTheMessagesBuffer) {
    std::string bytes;
    // 30000 bytes make 40000 base64 characters, so the text lives in a heap buffer that a move
    // passes on without copying.
    for (int i = 0; i < 30000; ++i) bytes += static_cast<char>(i * 7);
    Msg sent = request("1");
    sent.Body = bytes;
    std::string text = encodeMsg(sent);
    // Taken before the move, as the address to compare the decoded body with.
    const char* buffer = text.data();
    auto large = decodeMsg(std::move(text));
    ASSERT_TRUE(large.ok()) << large.error().text();
    EXPECT_EQ(*large, sent);
    // Equal addresses show that the bytes were written over the text from its very start. That
    // works in place because three bytes replace four characters, so writing never overtakes
    // reading.
    EXPECT_EQ(large->Body.data(), buffer);

    sent.Body = "hi";
    // The padding makes the text large while the body is two bytes; a body that kept the text's
    // buffer would have a capacity above 30000 and fail the limit below.
    sent.Headers = {{"X-Pad", std::string(30000, 'p')}};
    auto small = decodeMsg(encodeMsg(sent));
    ASSERT_TRUE(small.ok()) << small.error().text();
    EXPECT_EQ(*small, sent);
    EXPECT_LT(small->Body.capacity(), 1000u);
}

// levels must be at least 2: with 1 there are no brackets and "x" is left without a value. For 3
// the result holds "x":[[]], two arrays inside the object.
std::string nestedIn(std::size_t levels) {
    // levels counts the outer object too
    return R"({"type":"request","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The limit counts nesting under an unknown key as well, even though that value is skipped. 9999
// arrays inside the object are accepted, and one more is refused at the bracket that goes too
// deep.
TEST(DecodeMsg, ReadsTenThousandLevelsAndNoMore) {
    const Outcome deepest = decode(nestedIn(10000));
    ASSERT_TRUE(deepest.msg) << deepest.error;
    EXPECT_EQ(deepest.msg->Type, "request");
    EXPECT_EQ(decode(nestedIn(10001)).error, "invalid character '[' exceeded max depth");
}

// Texts here are valid UTF-8 on purpose: the encoder replaces other bytes with U+FFFD, so those
// would not come back equal. The characters that need escaping, and the header with an empty name
// and value, must survive the trip.
TEST(DecodeMsg, ReadsBackWhatItWrites) {
    Msg m;
    m.Type = "response";
    m.Key = "k\"ey";
    m.Models = {"a", "", "\xc3\xa9"};
    m.ID = "<id>";
    m.Method = "GET";
    m.Path = "/p\\q";
    m.Query = "a=\x01";
    m.Headers = {{"A", "\xe2\x80\xa8"}, {"", ""}};
    // The body may hold any bytes, since it travels as base64. This run covers all 256 byte
    // values, and as 5000 leaves a remainder of 2 when divided by 3, the text ends in one padding
    // character.
    for (int i = 0; i < 5000; ++i) m.Body += static_cast<char>(i * 7);
    m.Status = -3;
    m.Error = "e\n";
    const Outcome back = decode(encodeMsg(m));
    ASSERT_TRUE(back.msg) << back.error;
    EXPECT_EQ(*back.msg, m);
}

}  // namespace
}  // namespace qv::proto
