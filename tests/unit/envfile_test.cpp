/*
 * Checks the reading, writing and editing of NAME=value settings text. parse turns a text into
 * settings with their line numbers or into an error that names the line, line writes one setting,
 * and withValues puts new values into an existing text and leaves the rest as it was. The three
 * share one set of quoting rules, so a line that is written must read back to the same value.
 * Error texts are compared whole.
 */
#include "internal/envfile/envfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::envfile {
namespace {

// The names accepted in these tests. The match is exact: "qv_server" and "export QV_SERVER" are
// both refused.
constexpr std::string_view kKnown[] = {"QV_CONNECTION_KEY", "QV_SERVER", "HTTPS_PROXY"};

// Shows each setting as line:NAME=[value]. The brackets make empty values and blanks at either end
// visible, and the number shows that comment lines are counted: a setting after one comment line
// starts with "2:".
std::string shown(const std::vector<Setting>& settings) {
    std::string out;
    for (const Setting& s : settings) out += std::to_string(s.line) + ":" + s.name + "=[" + s.value + "]\n";
    return out;
}

TEST(EnvFile, ReadsWhatSystemdReadsAlike) {
    struct Case { std::string name, text, want; };
    // The first "=" splits name from value, and blanks around either are dropped, so "  QV_SERVER
    // \t=  a b \t" gives [a b]. Single quotes keep outer blanks and backslashes. A "#" opens a
    // comment only as the first thing on a line; inside a value it is an ordinary character.
    const Case cases[] = {
        {"empty file", "", ""},
        {"comments and blank lines", "# a comment\n\n   \n\t# indented\n", ""},
        {"plain values", "QV_SERVER=wss://relay.example/ws\nQV_CONNECTION_KEY=k-1\n",
         "1:QV_SERVER=[wss://relay.example/ws]\n2:QV_CONNECTION_KEY=[k-1]\n"},
        {"CRLF line ends", "# c\r\nQV_SERVER=a\r\nQV_CONNECTION_KEY=b\r\n", "2:QV_SERVER=[a]\n3:QV_CONNECTION_KEY=[b]\n"},
        {"byte order mark", "\xEF\xBB\xBFQV_SERVER=a", "1:QV_SERVER=[a]\n"},
        {"no line end at the end", "QV_SERVER=a", "1:QV_SERVER=[a]\n"},
        {"empty value", "QV_CONNECTION_KEY=\n", "1:QV_CONNECTION_KEY=[]\n"},
        {"blanks around name and value", "  QV_SERVER \t=  a b \t\n", "1:QV_SERVER=[a b]\n"},
        {"equals signs and quotes inside", "QV_CONNECTION_KEY=ab==c'd\"e#f\n", "1:QV_CONNECTION_KEY=[ab==c'd\"e#f]\n"},
        {"single quotes keep everything", "QV_SERVER=' C:\\a\\b # \"x\" '  \n", "1:QV_SERVER=[ C:\\a\\b # \"x\" ]\n"},
        {"empty single quotes", "QV_SERVER=''\n", "1:QV_SERVER=[]\n"},
        {"UTF-8 value", "QV_SERVER=caf\xC3\xA9\n", "1:QV_SERVER=[caf\xC3\xA9]\n"},
    };
    for (const Case& c : cases) {
        Result<std::vector<Setting>> got = parse(c.text, kKnown);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
        EXPECT_EQ(shown(*got), c.want) << c.name;
    }
}

TEST(EnvFile, RefusesWithTheLineAndNeverTheValue) {
    struct Case { std::string name, text, want; };
    const Case cases[] = {
        {"no equals sign", "# c\nsk-secret-key\n", "line 2: no \"=\": a setting is NAME=value"},
        {"unknown name", "QV_SERVER=a\nsk-secret==\n", "line 2: the name before \"=\" is not a setting of the connector"},
        {"name in another case", "qv_server=a\n", "line 1: the name before \"=\" is not a setting of the connector"},
        {"empty name", "=secret\n", "line 1: the name before \"=\" is not a setting of the connector"},
        {"repeated name", "QV_SERVER=a\n\nQV_SERVER=secret\n", "line 3: QV_SERVER is set again (first on line 1)"},
        {"export prefix", "export QV_SERVER=a\n", "line 1: the name before \"=\" is not a setting of the connector"},
        {"open single quote", "QV_CONNECTION_KEY='secret\n", "line 1: the single quote that opens the value is never closed"},
        {"quote across lines", "QV_CONNECTION_KEY='sec\nret'\n", "line 1: the single quote that opens the value is never closed"},
        {"text after the quote", "QV_CONNECTION_KEY='sec'ret\n", "line 1: something follows the value's closing single quote"},
        {"double quotes", "QV_CONNECTION_KEY=\"secret\"\n", "line 1: a value in double quotes: put it in single quotes"},
        {"bare backslash", "QV_CONNECTION_KEY=sec\\ret\n", "line 1: a value with a backslash: put it in single quotes"},
        {"lone carriage return", "QV_SERVER=a\rQV_CONNECTION_KEY=b\n", "line 1: a carriage return inside the line"},
        {"NUL byte", std::string("QV_SERVER=a\0b\n", 14), "line 1: a NUL byte"},
        {"not UTF-8", "QV_SERVER=\xC3(\n", "line 1: not UTF-8 text"},
    };
    for (const Case& c : cases) {
        Result<std::vector<Setting>> got = parse(c.text, kKnown);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().text(), c.want) << c.name;
        // States the rule apart from the wanted texts: if one of them were changed to quote the
        // word "secret" from its input, this would still fail.
        EXPECT_EQ(got.error().text().find("secret"), std::string::npos) << c.name;
    }
}

TEST(EnvFile, WritesLinesThatReadBackTheSame) {
    struct Case { std::string value, want; };
    // A value is written bare unless that would change or spoil it on reading: a backslash, a
    // double quote at the start or blanks at the ends call for single quotes. Quotes further
    // inside do not, so a=b#c"d'e stays bare.
    const Case cases[] = {
        {"", "QV_SERVER="},
        {"wss://relay.example/ws", "QV_SERVER=wss://relay.example/ws"},
        {"a=b#c\"d'e", "QV_SERVER=a=b#c\"d'e"},
        {"C:\\certs\\roots.pem", "QV_SERVER='C:\\certs\\roots.pem'"},
        {"\"x\"", "QV_SERVER='\"x\"'"},
        {" padded ", "QV_SERVER=' padded '"},
    };
    for (const Case& c : cases) {
        Result<std::string> written = line("QV_SERVER", c.value);
        ASSERT_TRUE(written.ok()) << c.value << ": " << written.error().text();
        EXPECT_EQ(*written, c.want);
        // The written line has no line end, which parse accepts for the last line of a text.
        Result<std::vector<Setting>> back = parse(*written, kKnown);
        ASSERT_TRUE(back.ok()) << c.want << ": " << back.error().text();
        // Must stop the test on a wrong count, since taking element 0 of an empty vector is
        // undefined.
        ASSERT_EQ(back->size(), 1u);
        EXPECT_EQ((*back)[0].value, c.value);
    }
}

TEST(EnvFile, RefusesValuesNoLineCanHold) {
    struct Case { std::string value, want; };
    // A line break or NUL cannot be held even in quotes. The last two cases need quotes, one for
    // its backslash and one for its leading single quote, but the single quote they contain would
    // close the quoted value early.
    const Case cases[] = {
        {"a\nb", "QV_SERVER: a value cannot hold a line break or a NUL byte"},
        {"a\rb", "QV_SERVER: a value cannot hold a line break or a NUL byte"},
        {std::string("a\0b", 3), "QV_SERVER: a value cannot hold a line break or a NUL byte"},
        {"it's C:\\x", "QV_SERVER: a value that needs single quotes cannot hold one"},
        {"'x", "QV_SERVER: a value that needs single quotes cannot hold one"},
    };
    for (const Case& c : cases) {
        Result<std::string> written = line("QV_SERVER", c.value);
        ASSERT_FALSE(written.ok()) << c.value;
        EXPECT_EQ(written.error().text(), c.want);
    }
}

}  // namespace
}  // namespace qv::envfile

namespace qv::envfile {
namespace {

TEST(EnvFile, FillsInValuesAndKeepsTheRest) {
    struct Case { std::string name, text; std::vector<Setting> values; std::string want; };
    const Case cases[] = {
        {"nothing to fill in", "# c\nQV_SERVER=a\n", {}, "# c\nQV_SERVER=a\n"},
        {"a value in its place", "# c\r\nQV_CONNECTION_KEY=\r\n# d\r\nQV_SERVER=a\r\n", {{"QV_CONNECTION_KEY", "k", 0}},
         "# c\r\nQV_CONNECTION_KEY=k\r\n# d\r\nQV_SERVER=a\r\n"},
        {"quoted where needed", "QV_SERVER=a", {{"QV_SERVER", "C:\\x", 0}}, "QV_SERVER='C:\\x'"},
        {"added when not set", "# c", {{"HTTPS_PROXY", "http://p", 0}, {"QV_SERVER", "s", 0}},
         "# c\nHTTPS_PROXY=http://p\nQV_SERVER=s\n"},
    };
    for (const Case& c : cases) {
        Result<std::string> got = withValues(c.text, kKnown, c.values);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.name;
    }
    // A value that no line can hold is refused with the same text that line gives.
    EXPECT_EQ(withValues("QV_SERVER=a\n", kKnown, std::vector<Setting>{{"QV_SERVER", "a\nb", 0}}).error().text(),
              "QV_SERVER: a value cannot hold a line break or a NUL byte");
    // The existing text is checked even when there is nothing to fill in, and the error is the one
    // parse gives.
    EXPECT_EQ(withValues("nonsense\n", kKnown, {}).error().text(), "line 1: no \"=\": a setting is NAME=value");
}

}  // namespace
}  // namespace qv::envfile
