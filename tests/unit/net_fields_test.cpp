// Header names and values as both directions of forwarding read them.
#include "internal/net/fields.h"

#include <gtest/gtest.h>

#include <utility>

namespace qv::net {
namespace {

TEST(CanonicalHeaderName, UpperCasesWordStartsOfTokenNamesOnly) {
    // The first letter and each one after a hyphen are raised, the others lowered. An underscore
    // or a dot starts no new word, so "x_y.z" becomes "X_y.z". One byte that is no token character
    // leaves the whole name as it was.
    const std::pair<std::string, std::string> cases[] = {
        {"content-type", "Content-Type"},
        {"CONTENT-TYPE", "Content-Type"},
        {"x-api-key", "X-Api-Key"},
        {"www-authenticate", "Www-Authenticate"},
        {"a--b", "A--B"},
        {"-x", "-X"},
        {"x_y.z", "X_y.z"},
        {"1st-2nd", "1st-2nd"},
        {"x y", "x y"},        // a blank: not a token, unchanged
        {"bad:name", "bad:name"},
        {"héllo", "héllo"},     // bytes beyond ASCII are not token characters
        {"", ""},
    };
    for (const auto& [name, canonical] : cases) EXPECT_EQ(canonicalHeaderName(name), canonical) << name;
}

TEST(FieldLookup, FindsTheFirstFieldWithoutRegardToCase) {
    HeaderFields fields{{"location", "/a"}, {"Location", "/b"}, {"X-Empty", ""}};
    EXPECT_EQ(fieldValue(fields, "Location"), "/a");
    EXPECT_EQ(fieldValue(fields, "LOCATION"), "/a");
    // An empty field and an absent one both give "" here; findField tells them apart by its null
    // pointer.
    EXPECT_EQ(fieldValue(fields, "X-Empty"), "");
    EXPECT_NE(findField(fields, "x-empty"), nullptr);
    EXPECT_EQ(findField(fields, "Locatio"), nullptr);
    EXPECT_EQ(fieldValue(fields, "Absent"), "");
}

TEST(HasToken, MatchesWholeCommaSeparatedElementsInAnyCase) {
    EXPECT_TRUE(hasToken("close", "close"));
    EXPECT_TRUE(hasToken("keep-alive, CLOSE", "close"));
    // Blanks and tabs around an element are dropped, but only a comma separates: "keep-alive
    // close" is one element and holds no "close".
    EXPECT_TRUE(hasToken(" \tclose\t ,x", "close"));
    EXPECT_FALSE(hasToken("closed", "close"));
    EXPECT_FALSE(hasToken("keep-alive close", "close"));
    EXPECT_FALSE(hasToken("", "close"));
}

}  // namespace
}  // namespace qv::net
