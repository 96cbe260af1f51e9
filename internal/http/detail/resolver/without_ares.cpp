/*
 * Stands in where there is no c-ares: each lookup fails with the cause "no resolver", delivered
 * from the loop and never inside the call.
 */
#include "internal/http/detail/resolver.h"

#include "internal/http/detail/failure.h"
#include "internal/loop/loop.h"

namespace qv::http {

bool canLookUp() { return false; }

void lookUp(const std::string& hostname, std::function<void(Result<Addresses>)> done) {
    loop::later([hostname, done = std::move(done)] { done(lookupFailed(hostname, "no resolver")); });
}

}  // namespace qv::http
