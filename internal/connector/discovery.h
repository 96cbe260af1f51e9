// Model discovery: which models the provider offers, asked anew by every
// attempt before it dials the relay server.
#pragma once

#include "internal/errors/error.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::connector {

using ModelsDone = std::function<void(Result<std::vector<std::string>>)>;

// How long an attempt waits for the listing once its request has gone out.
// A model server answers its listing within seconds even while it loads a
// model; a provider that has not done so in a minute is not going to, and the
// attempt had better end and start over than hang without a word.
inline constexpr std::chrono::milliseconds kModelsAnswerLimit = std::chrono::seconds(60);

// GETs providerBase joined with "/v1/models" and calls done on the loop with
// the identifiers of the listing, in the provider's order (duplicates and
// empty ones kept), whatever the answer's status. The body is read as far as
// its first JSON value and no further. Errors come unchanged: the URL
// parser's for a base that is no URL, the HTTP client's for a failed GET, the
// listing reader's for a body that is not a listing. A listing that is not
// complete within answerLimit of sending the request fails the GET like a lost
// connection would, e.g. `Get "URL": no answer within 60s`; the connection
// and TLS limits of the client come before it and keep their own texts.
void fetchModels(const std::string& providerBase, std::chrono::milliseconds answerLimit, ModelsDone done);

}  // namespace qv::connector
