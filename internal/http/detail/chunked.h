// The body of an HTTP/1.1 answer sent with "Transfer-Encoding: chunked",
// taken apart as it arrives in pieces of any size: the data of its chunks is
// handed out, chunk sizes, extensions and trailer fields are not.
#pragma once

#include "internal/errors/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::http {

class ChunkedBody {
public:
    // What one call to take made of its input.
    struct Step {
        std::size_t used = 0;   // bytes of the input taken in
        std::string_view data;  // body data among them (a view into the input), possibly empty
    };

    // Takes in the front of input: framing up to the next data, then as much
    // data as the current chunk holds. Call again with the rest of the input
    // while something is left and the body has not ended; bytes after the end
    // of the body are not taken. Fails with "malformed chunked encoding" on a
    // size line that is not hex digits (optionally followed by ";" and an
    // extension), a chunk not followed by CRLF, a size beyond 2^62, or a
    // size, extension or trailer line longer than 4096 bytes; once failed,
    // every later call fails the same way.
    Result<Step> take(std::string_view input);

    // The last chunk and the trailer's end have been read.
    bool ended() const { return state_ == State::ended; }

private:
    enum class State { sizeLine, data, dataEnd, trailer, ended, failed };
    Status fail();
    // Appends input up to and including the next line feed to line_; whether it got there.
    Result<bool> lineFrom(std::string_view input, std::size_t& used);
    Status sizeFromLine();

    State state_ = State::sizeLine;
    std::uint64_t left_ = 0;  // data bytes of the current chunk still to come
    std::string line_;        // the line read so far, held across calls
};

}  // namespace qv::http
