#include "internal/flag/flag.h"

#include <gtest/gtest.h>

#include <tuple>

namespace qv::flag {
namespace {

using Kind = Outcome::Kind;
using Args = std::vector<std::string>;

const OptionSet& testSet() {
    static const OptionSet set{"demo",
                               {{"key", "", "the key"}, {"provider", "http://p", "where"}, {"k", "", "short"}}};
    return set;
}

struct Parsed {
    std::string key = "";
    std::string provider = "http://p";
    std::string k = "";
    Args rest = {};
};

TEST(FlagParse, StoresValues) {
    struct Case { Args args; Parsed want; };
    const Case cases[] = {
        {{}, {}},
        {{"-key", "a"}, {.key = "a"}},
        {{"--key", "a"}, {.key = "a"}},
        {{"-key=a"}, {.key = "a"}},
        {{"--key=a"}, {.key = "a"}},
        {{"-key=ab=c"}, {.key = "ab=c"}},
        {{"-key="}, {.key = ""}},
        {{"-key", ""}, {.key = ""}},
        {{"-key", "   "}, {.key = "   "}},
        {{"-key", "a", "-key", "b"}, {.key = "b"}},
        {{"-key", "a", "--key=", }, {.key = ""}},
        // The next argument is the value whatever it looks like.
        {{"-key", "-provider"}, {.key = "-provider"}},
        {{"-key", "--"}, {.key = "--"}},
        {{"-key", "-h"}, {.key = "-h"}},
        {{"-key", "-provider", "x"}, {.key = "-provider", .rest = {"x"}}},
        // A one-letter name and a name that is a prefix of another are names of their own.
        {{"-k", "1", "-key", "2"}, {.key = "2", .k = "1"}},
        // Parsing stops at a word, a lone "-", or "--" (which is dropped).
        {{"word", "-key", "a"}, {.rest = {"word", "-key", "a"}}},
        {{"-", "-key", "a"}, {.rest = {"-", "-key", "a"}}},
        {{"-key", "a", "--", "-provider", "x"}, {.key = "a", .rest = {"-provider", "x"}}},
        {{"-key", "a", "--", "--"}, {.key = "a", .rest = {"--"}}},
        {{"-key", "a", "more", "words"}, {.key = "a", .rest = {"more", "words"}}},
        {{""}, {.rest = {""}}},
        // Not UTF-8 and control bytes pass through untouched.
        {{"-provider", "\xff\x01"}, {.provider = "\xff\x01"}},
    };
    for (const auto& c : cases) {
        Outcome got = parse(testSet(), c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_EQ(got.kind, Kind::parsed) << got.error;
        std::map<std::string, std::string> want{{"key", c.want.key}, {"provider", c.want.provider}, {"k", c.want.k}};
        EXPECT_EQ(got.values, want);
        EXPECT_EQ(got.rest, c.want.rest);
    }
}

// Where each value sits, so that the command can hide some of them in the
// process's own argument memory: every value given, replaced ones included,
// and none from the arguments after the options.
TEST(FlagParse, TellsWhereEveryValueSits) {
    struct Case { Args args; std::vector<std::tuple<std::string, std::size_t, std::size_t>> want; };
    const Case cases[] = {
        {{"-key", "a"}, {{"key", 1, 0}}},
        {{"--key", "a"}, {{"key", 1, 0}}},
        {{"-key=a"}, {{"key", 0, 5}}},
        {{"--key=a"}, {{"key", 0, 6}}},
        {{"--key=ab=c"}, {{"key", 0, 6}}},
        {{"-key="}, {{"key", 0, 5}}},
        {{"-key", ""}, {{"key", 1, 0}}},
        {{"-key", "--provider=x"}, {{"key", 1, 0}}},
        {{"-provider", "p", "-key", "a", "--key=b", "-k", "c"}, {{"provider", 1, 0}, {"key", 3, 0}, {"key", 4, 6}, {"k", 6, 0}}},
        {{"-key", "a", "--", "-key", "b"}, {{"key", 1, 0}}},
        {{"word", "-key", "a"}, {}},
    };
    for (const auto& c : cases) {
        Outcome got = parse(testSet(), c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ASSERT_EQ(got.kind, Kind::parsed) << got.error;
        std::vector<std::tuple<std::string, std::size_t, std::size_t>> placements;
        for (const Placement& p : got.placements) placements.emplace_back(p.option, p.argument, p.offset);
        EXPECT_EQ(placements, c.want);
        // The last placement points at the value its option kept.
        if (!got.placements.empty()) {
            const Placement& last = got.placements.back();
            EXPECT_EQ(c.args[last.argument].substr(last.offset), got.values[last.option]);
        }
    }
}

TEST(FlagParse, StopsAtTheFirstMistake) {
    struct Case { Args args; Kind kind; std::string error; };
    const Case cases[] = {
        {{"-h"}, Kind::helpRequested, ""},
        {{"--h"}, Kind::helpRequested, ""},
        {{"-help"}, Kind::helpRequested, ""},
        {{"--help"}, Kind::helpRequested, ""},
        {{"-help=1"}, Kind::helpRequested, ""},
        {{"--h="}, Kind::helpRequested, ""},
        {{"-key", "a", "-help", "-x"}, Kind::helpRequested, ""},
        {{"-x"}, Kind::failed, "flag provided but not defined: -x"},
        {{"--x=1"}, Kind::failed, "flag provided but not defined: -x"},
        {{"-Key", "a"}, Kind::failed, "flag provided but not defined: -Key"},
        {{"-ke", "a"}, Kind::failed, "flag provided but not defined: -ke"},
        {{"-helpx"}, Kind::failed, "flag provided but not defined: -helpx"},
        {{"-x", "-h"}, Kind::failed, "flag provided but not defined: -x"},
        {{"-key"}, Kind::failed, "flag needs an argument: -key"},
        {{"--key"}, Kind::failed, "flag needs an argument: -key"},
        {{"-provider", "x", "-key"}, Kind::failed, "flag needs an argument: -key"},
        {{"---k"}, Kind::failed, "bad flag syntax: ---k"},
        {{"-=v"}, Kind::failed, "bad flag syntax: -=v"},
        {{"--=v"}, Kind::failed, "bad flag syntax: --=v"},
        {{"-="}, Kind::failed, "bad flag syntax: -="},
        {{"---"}, Kind::failed, "bad flag syntax: ---"},
        {{"-key", "a", "---k", "-x"}, Kind::failed, "bad flag syntax: ---k"},
    };
    for (const auto& c : cases) {
        Outcome got = parse(testSet(), c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.error, c.error);
    }
}

TEST(FlagListing, SortsByNameAndQuotesNonEmptyDefaults) {
    EXPECT_EQ(listing(testSet()),
              "Usage of demo:\n"
              "  -k string\n"
              "    \tshort\n"
              "  -key string\n"
              "    \tthe key\n"
              "  -provider string\n"
              "    \twhere (default \"http://p\")\n");

    const OptionSet odd{"odd", {{"b", "say \"hi\"\n", "B"}, {"Z", "\\", "upper case sorts first"}}};
    EXPECT_EQ(listing(odd),
              "Usage of odd:\n"
              "  -Z string\n"
              "    \tupper case sorts first (default \"\\\\\")\n"
              "  -b string\n"
              "    \tB (default \"say \\\"hi\\\"\\n\")\n");
}

}  // namespace
}  // namespace qv::flag
