// Base64 bodies from the relay, and any bytes the program encodes: every byte
// string encodes to a text that decodes back to it; whatever text decodes
// without a fault re-encodes to a text of its own length (line breaks aside)
// that decodes to the same bytes.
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

    const qv::text::Base64Decoded read = qv::text::base64Decode(input, bytes);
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
