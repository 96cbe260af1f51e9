// Model discovery against a real provider on 127.0.0.1.
#include "internal/connector/discovery.h"

#include "net_peers.h"

#include <gtest/gtest.h>

namespace qv::connector {
namespace {

using testing::awaitResult;
using testing::NetPeer;

using Models = Result<std::vector<std::string>>;

// The identifiers in brackets, or the error's text.
std::string discover(const std::string& providerBase) {
    auto models = awaitResult<Models>([&](auto done) { fetchModels(providerBase, done); });
    if (!models) return "no result in time";
    if (!*models) return models->error().text();
    std::string shown = "[";
    for (const auto& id : **models) shown += (shown.size() > 1 ? " " : "") + id;
    return shown + "]";
}

TEST(FetchModels, ReadsTheListingAsFarAsItsFirstValue) {
    NetPeer provider({"http"});
    const std::string base = "http://127.0.0.1:" + provider.port_text();
    struct Case {
        std::string base, want;
    };
    const Case cases[] = {
        {base, "[m1 m2]"},
        {base + "/open", "[m1]"},  // the body is never ended
        {base + "/nowhere", "invalid character 'o' in literal null (expecting 'u')"},
    };
    for (const auto& c : cases) EXPECT_EQ(discover(c.base), c.want) << c.base;
}

}  // namespace
}  // namespace qv::connector
