// Model listings as a provider may send them: reading never fails in any way
// but an error value, identifiers are well-formed UTF-8, and what follows a
// complete object never changes the outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/connector/model_list.h"
#include "internal/text/utf8.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto list = qv::connector::decodeModelList(input);
    if (!list) {
        require(!list.error().text().empty() && qv::text::validUtf8(list.error().text()));
        return 0;
    }
    for (const auto& id : qv::connector::modelIDs(*list)) require(qv::text::validUtf8(id));

    // An object ends at its closing brace: bytes after it are never read.
    const std::size_t first = input.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && input[first] == '{') {
        std::string longer(input);
        longer += "\"tail";
        auto again = qv::connector::decodeModelList(longer);
        require(again.ok() && qv::connector::modelIDs(*again) == qv::connector::modelIDs(*list));
    }
    return 0;
}
