// The answer head line by line, as curl's header callback and the engine's
// answer reader (answer_reader_fuzz.cpp) hand it over: any bytes a server
// sends must leave the reader in a sound state.
#include "internal/net/fields.h"
#include "internal/net/head.h"
#include "internal/net/token.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    qv::net::HeadReader head;
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        std::size_t length = end == std::string_view::npos ? input.size() : end + 1;
        head.feed(input.substr(0, length));
        input.remove_prefix(length);
    }
    if (head.complete() && (head.status() < 0 || head.status() > 999)) __builtin_trap();
    if (head.complete() && !head.malformed().empty()) __builtin_trap();
    // Whatever the reader keeps is fit to be relayed.
    for (const auto& field : head.fields()) {
        if (!qv::net::isToken(field.name) || !qv::net::isFieldValue(field.value)) __builtin_trap();
    }
    return 0;
}
