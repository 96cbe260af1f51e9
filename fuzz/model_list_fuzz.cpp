// Model listings as a provider may send them: reading never fails in any way
// but an error value, identifiers are well-formed UTF-8, what follows a
// complete object never changes the outcome, and a body read only as far as
// the first-value scan asks for reads the same as the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/connector/model_list.h"
#include "internal/json/first_value.h"
#include "internal/text/utf8.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// The outcome of reading a body: its error, or its identifiers.
std::vector<std::string> outcome(std::string_view body) {
    auto list = qv::connector::decodeModelList(body);
    if (!list) return {"error", list.error().text()};
    auto ids = qv::connector::modelIDs(*list);
    ids.insert(ids.begin(), "ok");
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Fed byte by byte, as the slowest provider would send it.
    qv::json::FirstValueScan scan;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (scan.feed(input.substr(i, 1))) {
            require(outcome(input.substr(0, i + 1)) == outcome(input));
            break;
        }
    }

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
