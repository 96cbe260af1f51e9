// Model discovery against real providers on 127.0.0.1.
#include "internal/connector/discovery.h"

#include "net_peers.h"

#include <gtest/gtest.h>

namespace qv::connector {
namespace {

using namespace std::chrono_literals;
using testing::awaitResult;
using testing::NetPeer;

using Models = Result<std::vector<std::string>>;

// The identifiers in brackets, or the error's text.
std::string discover(const std::string& providerBase, std::chrono::milliseconds answerLimit) {
    // Two layers come back: the outer one is empty when the callback did not run in time, the
    // inner one holds the identifiers or the error of fetchModels.
    auto models = awaitResult<Models>([&](auto done) { fetchModels(providerBase, answerLimit, done); });
    if (!models) return "no result in time";
    if (!*models) return models->error().text();
    std::string shown = "[";
    for (const auto& id : **models) shown += (shown.size() > 1 ? " " : "") + id;
    return shown + "]";
}

TEST(FetchModels, ReadsTheListingAsFarAsItsFirstValueWithinTheLimit) {
    // Both peers must outlive the loop below, as their destructors end the processes.
    NetPeer provider({"http"});
    NetPeer silent({"silent"});
    const std::string base = "http://127.0.0.1:" + provider.port_text();
    const std::string mute = "http://127.0.0.1:" + silent.port_text();
    struct Case {
        std::string base;
        std::chrono::milliseconds answerLimit;
        std::string want;
    };
    // The "/open" row can only succeed if reading stops once the first JSON value is complete. In
    // the "/nowhere" row the body is parsed as JSON and fails at its second letter, "n" having
    // been taken for the start of null. The 200ms limits reappear in the expected texts, so change
    // both together.
    const Case cases[] = {
        {base, kModelsAnswerLimit, "[m1 m2]"},
        {base + "/open", kModelsAnswerLimit, "[m1]"},  // the body is never ended
        {base + "/nowhere", kModelsAnswerLimit, "invalid character 'o' in literal null (expecting 'u')"},
        // Connected, and then nothing, or a listing that stops halfway.
        {mute, 200ms, "Get \"" + mute + "/v1/models\": no answer within 200ms"},
        {base + "/stalled", 200ms, "Get \"" + base + "/stalled/v1/models\": answer incomplete after 200ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(discover(c.base, c.answerLimit), c.want) << c.base;
}

}  // namespace
}  // namespace qv::connector
