// One relay connection attempt.
#pragma once

#include "internal/errors/error.h"

#include <string>

namespace qv::connector {

// Runs one attempt from start to end: blocks (driving the event loop) until the
// link is gone, closes the relay connection it opened, and returns the error
// that ended the attempt. Request workers it started may outlive it.
Status connect(const std::string& serverURL, const std::string& key, const std::string& providerBase,
               const std::string& upstreamKey);

}  // namespace qv::connector
