#include "internal/http/detail/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace qv::http {
namespace {

// A member's fixed header; fewer bytes than this at the end of the body are
// a cut header, whatever they hold.
constexpr std::size_t kHeaderSize = 10;
// Output is unpacked into a small buffer of its own and appended from there:
// the caller's buffer then grows only by what the body really yields.
constexpr std::size_t kOutputStep = 16 * 1024;
// Most input handed to one inflate call (its counters are 32 bits wide).
constexpr std::size_t kLargestInput = std::size_t(1) << 30;

}  // namespace

struct Gunzip::Inflater {
    z_stream stream{};
    gz_header header{};
    bool initialised = false;
    bool inMember = false;     // past the first header bytes of a member, before its end
    std::string headerStart;   // the first bytes of a member, until kHeaderSize have come
    std::array<char, kOutputStep> scratch;
    std::optional<Error> failure;

    ~Inflater() {
        if (initialised) inflateEnd(&stream);
    }

    Status fail(std::string text) {
        failure = Error(std::move(text));
        return *failure;
    }

    Status start() {
        if (initialised) {
            inflateReset(&stream);
        } else {
            // 15 + 16: the largest window, gzip framing only.
            if (inflateInit2(&stream, 15 + 16) != Z_OK) return fail("gzip: cannot start unpacking");
            initialised = true;
        }
        // Asked for so that a fault can be placed: before the end of the
        // header it is the header's.
        header = gz_header{};
        inflateGetHeader(&stream, &header);
        inMember = true;
        return {};
    }

    Status dataError() {
        if (header.done != 1) return fail("gzip: invalid header");  // 1 once the header is read
        const char* message = stream.msg ? stream.msg : "";
        if (std::strcmp(message, "incorrect data check") == 0 || std::strcmp(message, "incorrect length check") == 0) {
            return fail("gzip: invalid checksum");
        }
        return fail("flate: corrupt input before offset " + std::to_string(stream.total_in));
    }

    // Feeds input to the member in progress until it is used up or the member
    // ends; consumed tells how much was taken.
    Status inflateMember(std::string_view input, std::string& out, std::size_t& consumed) {
        input = input.substr(0, kLargestInput);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        while (true) {
            stream.next_out = reinterpret_cast<Bytef*>(scratch.data());
            stream.avail_out = static_cast<uInt>(scratch.size());
            int result = inflate(&stream, Z_NO_FLUSH);
            out.append(scratch.data(), scratch.size() - stream.avail_out);
            consumed = input.size() - stream.avail_in;
            switch (result) {
            case Z_STREAM_END:
                inMember = false;
                return {};
            case Z_OK:
                break;
            case Z_BUF_ERROR:  // no progress possible: all input taken
                return {};
            case Z_DATA_ERROR:
                return dataError();
            case Z_MEM_ERROR:
                return fail("gzip: out of memory");
            default:
                return fail("gzip: unpacking failed");
            }
            if (stream.avail_in == 0 && stream.avail_out != 0) return {};
        }
    }

    Status feed(std::string_view piece, std::string& out) {
        if (failure) return *failure;
        while (!piece.empty()) {
            if (!inMember) {
                // A member's header is judged on its first kHeaderSize bytes
                // together, so a body cut before them reads as cut, not as
                // damaged.
                if (headerStart.empty() && piece.size() >= kHeaderSize) {
                    if (auto started = start(); !started) return started;
                } else {
                    std::size_t take = std::min(kHeaderSize - headerStart.size(), piece.size());
                    headerStart.append(piece.substr(0, take));
                    piece.remove_prefix(take);
                    if (headerStart.size() < kHeaderSize) return {};
                    if (auto started = start(); !started) return started;
                    std::string held = std::move(headerStart);
                    headerStart.clear();
                    std::size_t consumed = 0;
                    // A member is longer than its header, so these bytes are all taken.
                    if (auto fed = inflateMember(held, out, consumed); !fed) return fed;
                    continue;
                }
            }
            std::size_t consumed = 0;
            if (auto fed = inflateMember(piece, out, consumed); !fed) return fed;
            piece.remove_prefix(consumed);
        }
        return {};
    }

    Status finish() {
        if (failure) return *failure;
        if (inMember || !headerStart.empty()) return fail("unexpected EOF");
        return {};
    }
};

Gunzip::Gunzip() : inflater_(std::make_unique<Inflater>()) {}

Gunzip::~Gunzip() = default;

Status Gunzip::feed(std::string_view piece, std::string& out) {
    return inflater_->feed(piece, out);
}

Status Gunzip::finish() {
    return inflater_->finish();
}

}  // namespace qv::http
