/*
 * Turns an argument list into option values by one pass from the front, and prints the options of
 * a set. The parser starts from the defaults, overwrites them as values are found, and records
 * where each value sat. A mistake or a help request returns a fresh outcome, so values gathered
 * before it are dropped.
 */
#include "internal/flag/flag.h"

#include "internal/text/quote.h"

#include <algorithm>
#include <string_view>

namespace qv::flag {
namespace {

const Option* find(const OptionSet& set, std::string_view name) {
    for (const auto& option : set.options) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

Outcome failure(std::string message) {
    Outcome outcome;
    outcome.kind = Outcome::Kind::failed;
    outcome.error = std::move(message);
    return outcome;
}

}  // namespace

Outcome parse(const OptionSet& set, const std::vector<std::string>& args) {
    Outcome outcome;
    for (const auto& option : set.options) outcome.values[option.name] = option.defaultValue;

    std::size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        // The size test sends a lone "-" and an empty argument to the rest, and makes arg[1] below
        // exist.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (arg == "--") {
            ++next;
            break;
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        // The name has at least one character here, since "-" and "--" have left the loop; "---x"
        // and "-=x" are refused.
        if (name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);
        ++next;

        // The name ends at the first "=" after its first character; a value may
        // itself hold "=".
        bool hasValue = false;
        std::string_view value;
        // next has already moved past this argument, hence the minus one.
        Placement placement{"", next - 1, 0};
        if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
            hasValue = true;
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            // eq counts from the start of the name, so the dashes are added back: "--name=value"
            // has dashes 2 and eq 4, and its value begins at byte 7.
            placement.offset = dashes + eq + 1;
        }

        const Option* option = find(set, name);
        // The set is searched first, so an option it defines as "help" or "h" is parsed like any
        // other.
        if (option == nullptr) {
            if (name == "help" || name == "h") {
                Outcome help;
                help.kind = Outcome::Kind::helpRequested;
                return help;
            }
            return failure("flag provided but not defined: -" + std::string(name));
        }
        if (!hasValue) {
            // A text option takes the next argument whatever it looks like.
            if (next == args.size()) return failure("flag needs an argument: -" + std::string(name));
            placement.argument = next;
            value = args[next++];
        }
        // A repeated option overwrites its value here but still adds a placement below.
        outcome.values[option->name] = std::string(value);
        placement.option = option->name;
        outcome.placements.push_back(std::move(placement));
    }
    outcome.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return outcome;
}

std::string listing(const OptionSet& set) {
    std::vector<const Option*> sorted;
    for (const auto& option : set.options) sorted.push_back(&option);
    // Sorts pointers, which leaves the set in its own order and copies no option.
    std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });

    std::string out = "Usage of " + set.name + ":\n";
    for (const Option* option : sorted) {
        out += "  -" + option->name + " string\n    \t" + option->help;
        if (!option->defaultValue.empty()) out += " (default " + text::quote(option->defaultValue) + ")";
        out += "\n";
    }
    return out;
}

}  // namespace qv::flag
