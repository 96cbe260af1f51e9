/*
 * Strips the framing of a chunked body with a small state machine. take runs from sizeLine to data
 * to dataEnd and back for each chunk with data, and a chunk of size 0 leads through trailer to
 * ended. lineFrom collects framing lines in line_, which must be cleared after each whole line, so
 * input may break off anywhere; data bytes are handed out as views and not stored.
 */
#include "internal/http/detail/chunked.h"

#include "internal/http/detail/failure.h"
#include "internal/net/head.h"
#include "internal/text/hex.h"

namespace qv::http {
namespace {

constexpr std::size_t kLongestLine = 4096;
constexpr std::uint64_t kLargestChunk = std::uint64_t(1) << 62;

}  // namespace

Status ChunkedBody::fail() {
    state_ = State::failed;
    line_.clear();
    return malformedChunkedBody();
}

Result<bool> ChunkedBody::lineFrom(std::string_view input, std::size_t& used) {
    std::size_t end = input.find('\n');
    std::size_t take = end == std::string_view::npos ? input.size() : end + 1;
    // Checked before appending, so line_ stays within the limit, line end and earlier pieces
    // included.
    if (line_.size() + take > kLongestLine) {
        if (auto failed = fail(); !failed) return failed.error();
    }
    line_.append(input.substr(0, take));
    // Bytes of an unfinished line count as used too: they are held in line_ and must not be given
    // again.
    used += take;
    return end != std::string_view::npos;
}

Status ChunkedBody::sizeFromLine() {
    std::string_view line = net::withoutLineEnd(line_);
    std::size_t digits = 0;
    std::uint64_t size = 0;
    while (digits < line.size()) {
        int value = text::hexDigitValue(line[digits]);
        if (value < 0) break;
        // Tested before multiplying: at most 2^58 * 16 + 15 can result, which fits 64 bits, and
        // the check after the loop refuses what is then above 2^62.
        if (size > kLargestChunk / 16) return fail();
        size = size * 16 + static_cast<unsigned>(value);
        ++digits;
    }
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (digits == 0 || size > kLargestChunk || (!rest.empty() && rest.front() != ';')) return fail();
    left_ = size;
    line_.clear();
    state_ = size == 0 ? State::trailer : State::data;
    return {};
}

Result<ChunkedBody::Step> ChunkedBody::take(std::string_view input) {
    if (state_ == State::failed) return fail().error();
    Step step;
    while (step.used < input.size()) {
        std::string_view rest = input.substr(step.used);
        switch (state_) {
            case State::failed:
            case State::ended:
                return step;
            case State::sizeLine: {
                auto got = lineFrom(rest, step.used);
                if (!got) return got.error();
                if (!*got) return step;
                if (auto sized = sizeFromLine(); !sized) return sized.error();
                break;
            }
            case State::data: {
                std::size_t take = left_ < rest.size() ? static_cast<std::size_t>(left_) : rest.size();
                // Step holds a single view, so take returns after each piece of data instead of
                // going on to the next chunk.
                step.data = rest.substr(0, take);
                step.used += take;
                left_ -= take;
                if (left_ == 0) state_ = State::dataEnd;
                return step;
            }
            case State::dataEnd: {
                auto got = lineFrom(rest, step.used);
                if (!got) return got.error();
                if (!*got) return step;
                bool bare = net::withoutLineEnd(line_).empty();
                line_.clear();
                // With "3\r\nabcd\r\n", "abc" has already been handed out and the leftover line
                // "d" fails here.
                if (!bare) return fail().error();
                state_ = State::sizeLine;
                break;
            }
            case State::trailer: {
                auto got = lineFrom(rest, step.used);
                if (!got) return got.error();
                if (!*got) return step;
                bool last = net::withoutLineEnd(line_).empty();
                line_.clear();
                // Trailer fields are dropped line by line until an empty line ends the body.
                if (last) {
                    state_ = State::ended;
                    return step;
                }
                break;
            }
        }
    }
    return step;
}

}  // namespace qv::http
