#include "internal/connector/discovery.h"

#include "internal/connector/model_list.h"
#include "internal/http/client.h"
#include "internal/json/first_value.h"
#include "internal/loop/loop.h"
#include "internal/url/url.h"

namespace qv::connector {

void fetchModels(const std::string& providerBase, std::chrono::milliseconds answerLimit, ModelsDone done) {
    auto base = url::parse(providerBase);
    if (!base) {
        loop::later([done = std::move(done), error = base.error()] { done(error); });
        return;
    }
    http::Request request;
    request.target = url::joinPath(*base, "/v1/models");
    // The listing is its body's first JSON value, and nothing after it is read:
    // a provider that keeps the body open past it does not hold discovery.
    request.enoughBody = [scan = json::FirstValueScan()](std::string_view piece) mutable { return scan.feed(piece); };
    request.answerLimit = answerLimit;
    http::processClient().send(std::move(request), [done = std::move(done)](http::Exchange exchange) {
        if (!exchange.answered()) return done(*exchange.error);
        auto listing = decodeModelList(exchange.response.body);
        if (!listing) return done(listing.error());
        done(modelIDs(*listing));
    });
}

}  // namespace qv::connector
