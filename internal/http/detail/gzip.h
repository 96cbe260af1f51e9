// Unpacks a gzip body piece by piece as it arrives, members one after another
// like a single stream. What it yields is appended to the caller's buffer,
// so the packed body is never held whole.
#pragma once

#include "internal/errors/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv::http {

class Gunzip {
public:
    Gunzip();
    ~Gunzip();
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    // Unpacks the next piece of the body and appends what it yields to out.
    // Damaged data fails with "gzip: invalid header", "gzip: invalid
    // checksum" or "flate: corrupt input before offset N" (N counted from the
    // start of the member); once failed, every later call fails the same way.
    Status feed(std::string_view piece, std::string& out);

    // The body has ended. Fails with "unexpected EOF" when it ended inside a
    // member or its header. An empty body is an empty stream.
    Status finish();

private:
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace qv::http
