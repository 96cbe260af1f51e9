/*
 * Builds wrapped errors, whose text is complete in itself while the chain of causes stays
 * reachable, and walks that chain to its innermost error.
 */
#include "internal/errors/error.h"

namespace qv {

Error Error::wrap(std::string_view prefix, Error cause) {
    Kind kind = cause.kind();
    return wrap(prefix, std::move(cause), kind);
}

Error Error::wrap(std::string_view prefix, Error cause, Kind kind) {
    std::string text;
    text.reserve(prefix.size() + cause.text().size());
    text.append(prefix).append(cause.text());
    Error wrapped(std::move(text), kind);
    // Moved only now, because the text above was still read from cause.
    wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
    return wrapped;
}

const Error& Error::root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

}  // namespace qv
