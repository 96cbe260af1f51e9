// Name lookups for the engine, on the loop. Builds with c-ares look names up
// as curl's own resolver does (the hosts file, then DNS by the system's
// resolver configuration); builds without it have no resolver, and their
// requests to names go through curl.
#pragma once

#include "internal/errors/error.h"

#include <asio/ip/address.hpp>

#include <functional>
#include <string>
#include <vector>

namespace qv::http {

using Addresses = std::vector<asio::ip::address>;

// Whether this build can look names up.
bool canLookUp();

// Looks hostname up and calls done on the loop, never inside the call, with
// its addresses in the resolver's order, or the failure:
// "dial tcp: lookup NAME: no such host" for a name that has no address.
void lookUp(const std::string& hostname, std::function<void(Result<Addresses>)> done);

}  // namespace qv::http
