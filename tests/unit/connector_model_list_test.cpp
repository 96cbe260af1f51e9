/*
 * Pins down how decodeModelList reads a provider's listing: which bodies it accepts, which
 * identifiers modelIDs then yields, and the exact error text and kind for the rest. Both tests run
 * a table of bodies through the decoder, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/connector/model_list.h"

namespace qv::connector {
namespace {

using IDs = std::vector<std::string>;

TEST(DecodeModelList, ListsIdentifiersInOrder) {
    struct Case {
        std::string body;
        IDs want;
    };
    // Duplicates and entries without an identifier keep their places, giving "a", "a", "", "" in
    // the first row. Keys match without regard to case, and text after the first value is ignored.
    // A null leaves what was there before: the second "id" in the last entry does not erase "b".
    const Case cases[] = {
        {R"({"data":[{"id":"a"},{"id":"a"},{"id":""},{}]})", {"a", "a", "", ""}},
        {R"({"DATA":[{"ID":"x"}]} and then some text)", {"x"}},
        {R"({"object":"list","data":[{"id":"model-a:8b","object":"model","created":1700000000,"owned_by":"local"}]})",
         {"model-a:8b"}},
        {R"({"data":[null,{"id":null},{"id":"b","id":null}]})", {"", "", "b"}},
        {R"({"data":[{"id":"a"}],"data":[{}]})", {""}},  // a later "data" starts afresh
        {R"({"data":[]})", {}},
        {R"({"data":null})", {}},
        {"{}", {}},
        {"null", {}},
        {" \n{\"data\":[{\"id\":\"m\"}]}\n", {"m"}},
    };
    for (const auto& c : cases) {
        auto list = decodeModelList(c.body);
        // Stops the whole test on failure, because the next line dereferences list.
        ASSERT_TRUE(list) << c.body << ": " << list.error().text();
        EXPECT_EQ(modelIDs(*list), c.want) << c.body;
    }
}

TEST(DecodeModelList, RefusesWhatIsNoListing) {
    struct Case {
        std::string body, error;
        // Rows that name no kind still check it: they expect Kind::other.
        Error::Kind kind = Error::Kind::other;
    };
    // Syntax errors win over type errors: the last row has a number as "id", yet the missing value
    // after "x" is what gets reported. Only the first value counts, so "404 page not found" fails
    // as the number 404.
    const Case cases[] = {
        // Nothing at all is the end of the stream, as the reader of a relay
        // message reports it; a value cut short is not.
        {"", "EOF", Error::Kind::endOfStream},
        {" \r\n\t", "EOF", Error::Kind::endOfStream},
        {R"({"data":[{"id":"a"})", "unexpected EOF"},
        {"<!DOCTYPE html><html><body>404</body></html>", "invalid character '<' looking for beginning of value"},
        {"404 page not found", "json: cannot unmarshal number 404 into ModelList of type ModelList"},
        {"[]", "json: cannot unmarshal array into ModelList of type ModelList"},
        {R"({"data":"x"})", "json: cannot unmarshal string into ModelList.data of type []ModelEntry"},
        {R"({"data":{"id":"x"}})", "json: cannot unmarshal object into ModelList.data of type []ModelEntry"},
        {R"({"data":["x"]})", "json: cannot unmarshal string into ModelList.data of type ModelEntry"},
        {R"({"data":[{"id":1}]})", "json: cannot unmarshal number 1 into ModelList.data.id of type string"},
        {R"({"data":[{"id":1}],"x":})", "invalid character '}' looking for beginning of value"},
    };
    for (const auto& c : cases) {
        auto list = decodeModelList(c.body);
        ASSERT_FALSE(list) << c.body;
        EXPECT_EQ(list.error().text(), c.error) << c.body;
        EXPECT_EQ(list.error().kind(), c.kind) << c.body;
    }
}

}  // namespace
}  // namespace qv::connector
