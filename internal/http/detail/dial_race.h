// Connecting to one of a host's addresses when some of them may be dead: an
// address that drops packets costs only its share of the time to connect,
// and a broken family (IPv6 on many home networks) costs 300 ms, not the
// whole of it.
#pragma once

#include "internal/errors/error.h"
#include "internal/http/detail/resolver.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace qv::http {

struct Dialled {
    asio::ip::tcp::socket socket;
    asio::ip::tcp::endpoint peer;
};

class DialRace;

// Connects to one of addresses (in the resolver's order, at least one) at
// port by deadline, and calls done on the loop, never inside the call:
// - the family of the first address starts at once, the other 300 ms later
//   or as soon as the first has no address left;
// - within a family, addresses go one after another, each given the time
//   left divided by the number of its family's addresses not yet tried;
// - the first connection to complete wins and the others are closed.
// When all fail, done gets the first failure of the first family (the
// other's when the first had none), naming dialTarget (failure.h): "dial tcp
// HOST:PORT: connect: WORDS", or "dial tcp HOST:PORT: i/o timeout" for an
// address whose time ran out.
// A single address arms one timer, its time to connect, and nothing else.
std::shared_ptr<DialRace> dialRace(const Addresses& addresses, unsigned short port,
                                   std::chrono::steady_clock::time_point deadline, std::string dialTarget,
                                   std::function<void(Result<Dialled>)> done);

// Closes every connection still under way; done is not called.
void abandonDial(DialRace& race);

}  // namespace qv::http
