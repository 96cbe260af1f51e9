#include "internal/errors/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using Kind = Error::Kind;

TEST(Error, WrapPrefixesTextAndKeepsTheCause) {
    Error inner("unexpected EOF");
    Error outer = Error::wrap("read: ", Error::wrap("websocket: ", inner));
    EXPECT_EQ(outer.text(), "read: websocket: unexpected EOF");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->text(), "websocket: unexpected EOF");
    EXPECT_EQ(outer.root().text(), "unexpected EOF");
    EXPECT_EQ(inner.cause(), nullptr);
}

// A chain is built from its innermost error outwards: each layer wraps what
// the one below gave it, inheriting its kind unless the layer names its own.
TEST(Error, KindIsTheInnermostUnlessAWrapperNamesItsOwn) {
    struct Layer { std::string prefix; std::optional<Kind> kind; };
    struct Case {
        std::string name;
        Error innermost;
        std::vector<Layer> layers;  // innermost first
        std::string text;
        Kind kind;
    };
    const Case cases[] = {
        {"plain error", Error("provider returned no models"), {}, "provider returned no models", Kind::other},
        {"kind given where made", Error("EOF", Kind::endOfStream), {}, "EOF", Kind::endOfStream},
        {"inherited through layers", Error("i/o timeout", Kind::timeout),
         {{"Get \"http://h/v1/models\": ", {}}, {"fetch models: ", {}}},
         "fetch models: Get \"http://h/v1/models\": i/o timeout", Kind::timeout},
        {"wrapper names its own", Error("unexpected EOF"), {{"read: ", Kind::protocol}}, "read: unexpected EOF",
         Kind::protocol},
        {"outer layers inherit the wrapper's", Error("EOF", Kind::endOfStream),
         {{"b: ", Kind::protocol}, {"a: ", {}}}, "a: b: EOF", Kind::protocol},
        {"a text alone tells no kind", Error("use of closed network connection"), {{"read: ", {}}},
         "read: use of closed network connection", Kind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error e = c.innermost;
        for (const Layer& layer : c.layers) {
            e = layer.kind ? Error::wrap(layer.prefix, e, *layer.kind) : Error::wrap(layer.prefix, e);
        }
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(e.kind(), c.kind);
        // Every layer stays reachable, and the innermost is the one first made.
        std::size_t depth = 0;
        for (const Error* link = &e; link->cause(); link = link->cause()) ++depth;
        EXPECT_EQ(depth, c.layers.size());
        EXPECT_EQ(e.root().text(), c.innermost.text());
        EXPECT_EQ(e.root().kind(), c.innermost.kind());
    }
}

TEST(Result, HoldsEitherValueOrError) {
    Result<int> good(7);
    Result<int> bad(Error("no"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "no");
    Status fine;
    Status failed(Error("x", Kind::closed));
    EXPECT_TRUE(fine.ok());
    EXPECT_EQ(failed.error().text(), "x");
    EXPECT_EQ(failed.error().kind(), Kind::closed);
}

}  // namespace
}  // namespace qv
