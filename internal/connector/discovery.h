// Model discovery: which models the provider offers, asked anew by every
// attempt before it dials the relay server.
#pragma once

#include "internal/errors/error.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::connector {

using ModelsDone = std::function<void(Result<std::vector<std::string>>)>;

// GETs providerBase joined with "/v1/models" and calls done on the loop with
// the identifiers of the listing, in the provider's order (duplicates and
// empty ones kept), whatever the answer's status. The body is read as far as
// its first JSON value and no further. Errors come unchanged: the URL
// parser's for a base that is no URL, the HTTP client's for a failed GET, the
// listing reader's for a body that is not a listing.
void fetchModels(const std::string& providerBase, ModelsDone done);

}  // namespace qv::connector
