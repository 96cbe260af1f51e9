// Argument lists for the connector's option parser: the input split at NUL
// bytes, one argument per piece.
#include "internal/connector/run.h"
#include "internal/flag/flag.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        std::size_t end = input.find('\0');
        args.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }

    const qv::flag::OptionSet& set = qv::connector::commandOptions();
    const qv::flag::Outcome got = qv::flag::parse(set, args);
    switch (got.kind) {
        case qv::flag::Outcome::Kind::parsed: {
            // Every option has a value, and what is left over is a tail of the input.
            if (got.values.size() != set.options.size()) std::abort();
            if (got.rest.size() > args.size()) std::abort();
            for (std::size_t i = 0; i < got.rest.size(); ++i) {
                if (got.rest[i] != args[args.size() - got.rest.size() + i]) std::abort();
            }
            // Every value given sits where its placement says, among the
            // options (the keys are hidden there); an option's last one is the
            // value it kept.
            std::map<std::string, std::string> last;
            for (const qv::flag::Placement& placement : got.placements) {
                if (placement.argument >= args.size() - got.rest.size()) std::abort();
                if (placement.offset > args[placement.argument].size()) std::abort();
                last[placement.option] = args[placement.argument].substr(placement.offset);
            }
            for (const auto& [option, value] : last) {
                if (got.values.at(option) != value) std::abort();
            }
            break;
        }
        case qv::flag::Outcome::Kind::failed: {
            std::string_view error = got.error;
            if (!error.starts_with("bad flag syntax: ") && !error.starts_with("flag provided but not defined: -") &&
                !error.starts_with("flag needs an argument: -")) {
                std::abort();
            }
            break;
        }
        case qv::flag::Outcome::Kind::helpRequested:
            break;
    }
    return 0;
}
