/*
 * Checks the JSON reader, the scan for the end of a first value, and the writer against exact
 * expected results, mostly through tables of inputs. Small helpers turn a run into one string:
 * they build a Reader, make one read and return the value or the error text, so a single
 * comparison covers both outcomes. The reading calls give no status here; a fault stays in the
 * Reader until finish() hands over the first one. The scan is also held against the Reader, since
 * a prefix it calls decided must read the same as the whole text.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "internal/json/first_value.h"
#include "internal/json/reader.h"
#include "internal/json/writer.h"

namespace qv::json {
namespace {

using namespace std::string_literals;

// The outcome of reading one value of any kind, and where reading stopped.
std::string readAny(std::string_view in) {
    Reader r(in);
    // skip() goes over one value without keeping it. What follows that value is no fault, so "5x"
    // gives "ok".
    r.skip();
    const Status s = r.finish();
    return s ? "ok" : s.error().text();
}

TEST(ReaderSyntax, ReportsTheFirstFaultInReadingOrder) {
    struct Case {
        std::string in, want;
    };
    // The message follows from the place where reading stood when the bad byte came. In "[01]" the
    // 0 is already a whole number, so the 1 is a fault after an array element and not inside a
    // number. A bad byte wins over a missing end: "[1 x" is refused at the x, although its bracket
    // is never closed.
    const Case cases[] = {
        // cut short anywhere inside the value
        {"", "unexpected EOF"},
        {" \t\r\n", "unexpected EOF"},
        {"{", "unexpected EOF"},
        {R"({"a")", "unexpected EOF"},
        {R"({"a":)", "unexpected EOF"},
        {R"({"a":1)", "unexpected EOF"},
        {R"({"a":1,)", "unexpected EOF"},
        {"[1,", "unexpected EOF"},
        {R"("abc)", "unexpected EOF"},
        {R"("a\)", "unexpected EOF"},
        {R"("\u12)", "unexpected EOF"},
        {"-", "unexpected EOF"},
        {"1.", "unexpected EOF"},
        {"1e", "unexpected EOF"},
        {"1e+", "unexpected EOF"},
        {"tr", "unexpected EOF"},
        {"nul", "unexpected EOF"},
        // structure
        {"x", "invalid character 'x' looking for beginning of value"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[1 x", "invalid character 'x' after array element"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"[,1]", "invalid character ',' looking for beginning of value"},
        {"<html><body>Not Found</body></html>", "invalid character '<' looking for beginning of value"},
        // strings
        {"\"a\nb\"", "invalid character '\\n' in string literal"},
        {"\"a\tb\"", "invalid character '\\t' in string literal"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\')", "invalid character '\\'' in string escape code"},
        {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
        // numbers
        {"[-x]", "invalid character 'x' in numeric literal"},
        {"-.5", "invalid character '.' in numeric literal"},
        {"[1.x]", "invalid character 'x' after decimal point in numeric literal"},
        {"[1e]", "invalid character ']' in exponent of numeric literal"},
        {"[1e+x]", "invalid character 'x' in exponent of numeric literal"},
        {"[01]", "invalid character '1' after array element"},
        {"[1.5e+3, -0, 0.0, 2E-7]", "ok"},
        // literals
        {"[tx]", "invalid character 'x' in literal true (expecting 'r')"},
        {"[fals]", "invalid character ']' in literal false (expecting 'e')"},
        {"[nil]", "invalid character 'i' in literal null (expecting 'u')"},
        {"[truex]", "invalid character 'x' after array element"},
        // only the first value counts; what follows is never looked at
        {"5x", "ok"},
        {"truex", "ok"},
        {"{}}", "ok"},
        {R"([1]"unterminated)", "ok"},
        {"\"\" \x01", "ok"},
        {R"( {"a":[{"b":null},true,false,"\u00e9\n"]} )", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(readAny(c.in), c.want) << c.in;
}

TEST(ReaderSyntax, QuotesTheOffendingByteAsACharacter) {
    struct Case {
        std::string in, shown;
    };
    const Case cases[] = {
        {"'", R"('\'')"},        {"\\", R"('\\')"},        {"\x01", R"('\x01')"},      {"\x7f", R"('\x7f')"},
        {"\a", R"('\a')"},       {"\v", R"('\v')"},        {"\x85", R"('\u0085')"},
        {"\xad", R"('\u00ad')"}, {"\xa1", "'\xc2\xa1'"},   {"\xc3", "'\xc3\x83'"},     {"\xff", "'\xc3\xbf'"},
        {"\xef\xbb\xbf{}", "'\xc3\xaf'"},  // a byte-order mark is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readAny(c.in), "invalid character " + c.shown + " looking for beginning of value") << c.in;
    }
    // At the start of a value a double quote would open a string, so it needs a place after a key
    // to be the offending byte. It is shown without a backslash, unlike the single quote.
    EXPECT_EQ(readAny("{\"a\"\""), R"(invalid character '"' after object key)");
}

// Each object level needs a key before its value: nested(2, '{', '}') gives {"a":{"a":1}}, while
// nested(2, '[', ']') gives [[1]].
std::string nested(std::size_t depth, char open, char close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"a\":" : "[";
    s += "1";
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(ReaderSyntax, NestsTenThousandLevelsAndNoMore) {
    EXPECT_EQ(readAny(nested(kMaxDepth, '[', ']')), "ok");
    EXPECT_EQ(readAny(nested(kMaxDepth, '{', '}')), "ok");
    EXPECT_EQ(readAny(nested(kMaxDepth + 1, '[', ']')), "invalid character '[' exceeded max depth");
    EXPECT_EQ(readAny(nested(kMaxDepth + 1, '{', '}')), "invalid character '{' exceeded max depth");
    // the limit counts levels, not brackets seen: siblings do not add up
    std::string wide = "[";
    // The outer bracket takes one level, so each of the two members goes down to exactly
    // kMaxDepth. The second is accepted only if closing the first gave its levels back.
    wide += nested(kMaxDepth - 1, '[', ']');
    wide += ',';
    wide += nested(kMaxDepth - 1, '{', '}');
    wide += ']';
    EXPECT_EQ(readAny(wide), "ok");
    // the fault is met where the level opens, before a fault further on
    EXPECT_EQ(readAny(nested(kMaxDepth + 1, '[', ']').substr(0, kMaxDepth + 1) + "x"),
              "invalid character '[' exceeded max depth");
}

std::string readText(std::string_view in) {
    Reader r(in);
    // The starting text makes it visible when a read leaves its target alone, as null does. The
    // pair passed to text() is the place an error names, here "T.v".
    std::string out = "unchanged";
    r.text(out, {"T", "v"});
    const Status s = r.finish();
    return s ? out : s.error().text();
}

TEST(ReaderText, DecodesEscapesAndReplacesBrokenCharacters) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20ac")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
        {R"("\ud83d")", "\xef\xbf\xbd"},
        {R"("\ud83dx")", "\xef\xbf\xbdx"},
        {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
        {R"("\ude00\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "\xc3\xa9\xf0\x9f\x98\x80"},
        {"\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},
        {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},                   // cut sequence
        {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},                   // overlong
        {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},   // encoded surrogate
        {"\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\"\xff\\n\"", "\xef\xbf\xbd\n"},
        {"\"\x7f\"", "\x7f"},
        {"null", "unchanged"},
        {"1", "json: cannot unmarshal number 1 into T.v of type string"},
        {"-1.5e3", "json: cannot unmarshal number -1.5e3 into T.v of type string"},
        {"true", "json: cannot unmarshal bool into T.v of type string"},
        {"[\"a\"]", "json: cannot unmarshal array into T.v of type string"},
        {"{}", "json: cannot unmarshal object into T.v of type string"},
    };
    for (const auto& c : cases) EXPECT_EQ(readText(c.in), c.want) << c.in;
    // a long string crosses the word-at-a-time scan
    const std::string longText(1000, 'x');
    EXPECT_EQ(readText("\"" + longText + "\""), longText);
    // The odd byte stands behind 1000 plain ones and must still be noticed: a broken one is
    // replaced, a control byte is an error.
    EXPECT_EQ(readText("\"" + longText + "\xff\""), longText + "\xef\xbf\xbd");
    EXPECT_EQ(readText("\"" + longText + "\x1f\""), "invalid character '\\x1f' in string literal");
}

TEST(ReaderKeys, MatchExactlyElseUnderCaseFolding) {
    constexpr std::array<std::string_view, 4> names = {"type", "key", "status", "models"};
    struct Case {
        std::string key;
        int want;  // -1: no match
    };
    // Folding can change the length in bytes: the KELVIN SIGN takes three and matches the one-byte
    // k. Names therefore cannot be ruled out by comparing sizes alone.
    const Case cases[] = {
        {"type", 0},          {"TYPE", 0},           {"tYpE", 0},          {"key", 1},
        {"\xe2\x84\xaa" "ey", 1},                    // KELVIN SIGN folds onto k
        {"\xc5\xbf" "tatus", 2},                     // LONG S folds onto s
        {"STATU\xc5\xbf", 2}, {"models", 3},         {"typ", -1},          {"types", -1},
        {"", -1},             {"t\xe2\x84\xaape", -1}, {"\xc5\xbf" "ey", -1}, {"ty pe", -1},
        {"\xc4\xb0" "d", -1},  // dotted capital I has no simple folding onto i
    };
    for (const auto& c : cases) {
        const auto got = matchKey(c.key, names);
        EXPECT_EQ(got ? static_cast<int>(*got) : -1, c.want) << c.key;
    }
}

TEST(ReaderFields, ApplyNullAndTypeRules) {
    std::string json =
        R"({"n":7,"m":-9223372036854775808,"keep":null,"list":["a",null],"map":{"A":"1","A":"2","B":null}})";
    Reader r(json);
    // The targets start out filled to show what each kind of null does. A null number keeps its 5,
    // a null list element becomes "" instead of the "old" at its index, and a null map value makes
    // an entry with "". The list is replaced, three elements by two, while the map is added to: Z
    // stays, and the later A wins.
    std::int64_t n = 0, m = 0, keep = 5;
    std::vector<std::string> list = {"old", "old", "old"};
    std::map<std::string, std::string> map = {{"Z", "z"}};
    // The callback takes one value for each key it is given. The closing skip() does so for
    // unknown keys, leaving the reader ready for the next member.
    r.object({"R"}, "R", [&](std::string_view key) {
        if (key == "n") r.int64(n, {"R", "n"});
        else if (key == "m") r.int64(m, {"R", "m"});
        else if (key == "keep") r.int64(keep, {"R", "keep"});
        else if (key == "list") r.texts(list, {"R", "list"});
        else if (key == "map") r.textMap(map, {"R", "map"});
        else r.skip();
    });
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(n, 7);
    EXPECT_EQ(m, INT64_MIN);
    EXPECT_EQ(keep, 5);
    EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"A", "2"}, {"B", ""}, {"Z", "z"}}));
}

TEST(ReaderFields, KeepsReadingAfterAFillErrorAndReportsTheFirst) {
    // Two members do not fit their targets: a is a string, and 1.5 is no integer. Both are
    // well-formed JSON, so reading goes on to e, and finish() names R.a alone.
    Reader r(R"({"a":"x","b":1.5,"c":[1,{"d":2}],"e":"y"})");
    std::int64_t a = 0, b = 0;
    std::string e;
    r.object({"R"}, "R", [&](std::string_view key) {
        if (key == "a") r.int64(a, {"R", "a"});
        else if (key == "b") r.int64(b, {"R", "b"});
        else if (key == "e") r.text(e, {"R", "e"});
        else r.skip();
    });
    EXPECT_EQ(e, "y");  // read on past both faults
    EXPECT_EQ(r.finish().error().text(), "json: cannot unmarshal string into R.a of type int64");
}

// What a record read with bytes() ends up with, or its error; with
// overInput, read with bytesOverInput over a copy of the text instead.
std::string readBytesField(std::string json, bool overInput) {
    // The copy keeps the two readers apart, because decoding over the input writes into json
    // itself.
    std::string text = json;
    Reader plain(text);
    Reader over(WritableInput{json.data(), json.size()});
    Reader& r = overInput ? over : plain;
    std::string body, after;
    r.object({"R"}, "R", [&](std::string_view key) {
        // body is a string of its own, so it keeps the decoded bytes whatever is later written
        // over the input.
        if (key == "body" && overInput) body = r.bytesOverInput({"R", "body"});
        else if (key == "body") r.bytes(body, {"R", "body"});
        else if (key == "after") r.text(after, {"R", "after"});
        else r.skip();
    });
    if (auto done = r.finish(); !done) return "error: " + done.error().text();
    return body + "|" + after;
}

// Decoding over the input reads every value as bytes() does: the plain string
// where it stands, every other form (line breaks, escapes, faults, arrays,
// null, the wrong kind, a cut text) the long way, with the members after it
// read from the untouched rest.
TEST(ReaderFields, ReadBytesOverTheInputAsIntoAString) {
    const std::string plain(4000, 'Q');
    const std::string values[] = {
        R"("aGk=")", R"("aGl=")", R"("")", "null", "[104,105]", "[256]", "[]", R"("aGk")", R"("aG-k")",
        R"("aGk=aGk=")", R"("aGk=\n")", R"("aG\u0073=")", R"("aG\/=")", R"("hello")", "7", "{}",
        "\"" + plain + "\"", "\"" + plain + "\\r\\n\"", "\"" + plain + "!\"", "\"" + plain + "=\"",
        "\"" + plain.substr(0, 3000) + "\\u0051" + plain.substr(3001) + "\"", "\"" + plain + "\x01\"",
        "\"" + plain, "\"" + plain + "\\\"\"",
    };
    for (const std::string& value : values) {
        // Each value is tried with a few bytes and with over 4000 bytes of already read input
        // before it.
        for (const std::string& before : {std::string(R"("a":"x",)"), std::string(R"("long":")") + plain + "\","}) {
            const std::string json = "{" + before + R"("body":)" + value + R"(,"after":"y","body2":1})";
            // The plain reader supplies the expected text, error messages included.
            EXPECT_EQ(readBytesField(json, true), readBytesField(json, false)) << value.substr(0, 40);
        }
    }
    // The last of two bodies counts, also when the first was written over the front.
    const std::string twice = R"({"body":")" + plain + R"(","body":"aGk=","after":"y"})";
    // "aGk=" decodes to "hi". Nothing of the 3000 bytes from the first body may remain behind it.
    EXPECT_EQ(readBytesField(twice, true), "hi|y");
}

TEST(ReaderBlank, TellsAnEmptyInputFromACutOne) {
    // finish() says "unexpected EOF" for an empty text and for "{" alike; blank() is what tells
    // them apart.
    EXPECT_TRUE(Reader("").blank());
    EXPECT_TRUE(Reader(" \r\n\t").blank());
    EXPECT_FALSE(Reader(" {").blank());
    EXPECT_FALSE(Reader("x").blank());
}

// How long a prefix of text the scan needs to be decided, fed byte by byte so
// that every cut between pieces is crossed; npos when the whole text leaves it
// undecided.
std::size_t decidedAfter(std::string_view text) {
    FirstValueScan scan;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (scan.feed(text.substr(i, 1))) return i + 1;
    }
    return std::string_view::npos;
}

TEST(FirstValueScan, IsDecidedWhereTheReaderHasReadEnough) {
    constexpr std::size_t never = std::string_view::npos;
    struct Case {
        std::string text;
        std::size_t decided;
    };
    // A closing bracket, a closing quote or the last letter of a literal decides at once. A number
    // needs one byte more, since a further digit could follow: "12.5e-3" stays open, and the blank
    // after it decides at 8. Brackets inside strings do not count, nor does a quote behind a
    // backslash end one. The scan does not judge all syntax: "{"a":01}" is decided at its brace,
    // and the Reader finds the fault.
    const Case cases[] = {
        {R"({"data":[{"id":"a"}]}  {"data":[]})", 21},
        {R"( [1, [2, {"a": "]}[{"}], 3] x)", 27},
        {R"({"a":"q\"}"} x)", 12},
        {R"({"a":"\\"} x)", 10},
        {R"({"a":"\u005c"} x)", 14},
        {R"("top \" \\" x)", 11},
        {"true x", 4},
        {"false", 5},
        {"null", 4},
        {"nul", never},
        {"12.5e-3 ", 8},
        {"-12]", 4},
        {"12.5e-3", never},
        {"<html>", 1},
        {"}", 1},
        {"[}", 2},
        {"{\"a\":01} x", 8},
        {"", never},
        {" \r\n\t", never},
        {R"({"data":[{"id":"a"})", never},
        {R"({"data":"]})", never},
    };
    for (const auto& c : cases) {
        const std::size_t decided = decidedAfter(c.text);
        EXPECT_EQ(decided, c.decided) << c.text;
        // Fed in one piece, the scan must reach the same verdict as byte by byte.
        FirstValueScan whole;
        EXPECT_EQ(whole.feed(c.text), c.decided != never) << c.text;
        if (decided == never) continue;
        // The Reader makes the same of the decided prefix as of the whole text
        // and of any other text that begins with it.
        const std::string prefix = c.text.substr(0, decided);
        EXPECT_EQ(readAny(prefix), readAny(c.text)) << c.text;
        // The added bytes could close an open string, object or array, so a prefix called decided
        // too early could read differently here.
        EXPECT_EQ(readAny(prefix + "\"}]"), readAny(c.text)) << c.text;
        EXPECT_TRUE(whole.feed("{")) << "stays decided: " << c.text;
    }
}

// A plain one-character-at-a-time encoder to hold the fast one against.
std::string written(std::string_view text) {
    // The leading x shows that appendString adds to what is there; it is cut off again before the
    // comparison.
    std::string out = "x";
    appendString(out, text);
    return out.substr(1);
}

TEST(Writer, EscapesTextForThePeer) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"text/plain", R"("text/plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"\"\\", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1f"s + '\0', R"("\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {"\xff", R"("\ufffd")"},
        {"a\x80" "b", R"("a\ufffdb")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},           // cut sequence: one each
        {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}, // encoded surrogate
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},        // a real U+FFFD stays
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.in), c.want) << c.in;
}

TEST(Writer, WritesIntegers) {
    std::string out;
    appendInt(out, 0);
    appendInt(out, -42);
    // INT64_MIN has no positive counterpart in the type, so its digits cannot come from simply
    // negating it.
    appendInt(out, INT64_MIN);
    EXPECT_EQ(out, "0-42-9223372036854775808");
}

}  // namespace
}  // namespace qv::json
