// Base64 bodies from the relay, and any bytes the program encodes: every byte
// string encodes to a text that decodes back to it; whatever text decodes
// without a fault re-encodes to a text of its own length (line breaks aside)
// that decodes to the same bytes; decoding over the text itself either gives
// base64Decode's bytes or puts the text back untouched; and any slice of an
// encoding is that run of the whole.
#include "internal/text/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string text;
    qv::text::appendBase64(text, input);
    require(text.size() == qv::text::base64EncodedSize(input.size()));
    std::string bytes;
    const qv::text::Base64Decoded back = qv::text::base64Decode(text, bytes);
    require(!back.faultAt && !back.lineBreaks && bytes == input);

    if (!input.empty()) {
        const std::size_t from = static_cast<unsigned char>(input[0]) * text.size() / 256;
        const std::size_t count = (text.size() - from) * static_cast<unsigned char>(input.back()) / 255;
        std::string slice(count, '\0');
        qv::text::base64EncodeSlice(input, from, count, slice.data());
        require(slice == text.substr(from, count));
    }

    const qv::text::Base64Decoded read = qv::text::base64Decode(input, bytes);
    const std::size_t lead = input.size() % 7;  // bytes before the text that the decoded ones may cover
    std::string buffer = std::string(lead, '{') + std::string(input);
    const auto over = qv::text::base64DecodeOver(buffer.data() + lead, input.size(), buffer.data());
    if (over) {
        require(!read.faultAt && !read.lineBreaks && buffer.substr(0, *over) == bytes);
    } else {
        require(read.faultAt || read.lineBreaks);
        require(std::string_view(buffer).substr(lead) == input);
    }

    require(bytes.size() <= input.size() / 4 * 3);
    if (read.faultAt) {
        require(*read.faultAt <= input.size());
        return 0;
    }
    std::size_t breaks = 0;
    for (const char c : input) breaks += c == '\r' || c == '\n';
    require(read.lineBreaks == (breaks > 0));
    std::string again;
    qv::text::appendBase64(again, bytes);
    require(again.size() == input.size() - breaks);
    std::string twice;
    require(!qv::text::base64Decode(again, twice).faultAt && twice == bytes);
    return 0;
}
