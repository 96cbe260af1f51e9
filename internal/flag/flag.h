// Command-line options: a named set of text options, the parsing of an argument
// list against it, and the option listing shown on a help request or a mistake.
// Parsing is a pure function; what the program does with its outcome (print,
// exit) is up to the command that owns the set.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qv::flag {

// One text option, given on the command line as -name value, --name value,
// -name=value or --name=value.
struct Option {
    std::string name;
    std::string defaultValue;
    std::string help;
};

struct OptionSet {
    std::string name;             // shown in the listing's header line
    std::vector<Option> options;
};

// Where one value given on the command line sits: the argument that holds it
// and the byte at which it begins there. A value always runs to the end of its
// argument ("-name=value" begins after the "=", "-name value" at 0).
struct Placement {
    std::string option;
    std::size_t argument = 0;
    std::size_t offset = 0;
};

struct Outcome {
    enum class Kind { parsed, helpRequested, failed };
    Kind kind = Kind::parsed;
    // Parsed: every option of the set by name, holding the last value given or
    // else its default.
    std::map<std::string, std::string> values;
    // Parsed: the arguments after the options, which the set does not look at.
    std::vector<std::string> rest;
    // Parsed: every value given, in the order given, also those that a later
    // one replaced.
    std::vector<Placement> placements;
    // Failed: the message line, without its newline.
    std::string error;
};

// Takes options from the front of args until a word that is not an option, a
// lone "-", or "--" (which is dropped). Stops at the first mistake; "-h" and
// "-help" (one or two dashes, even with "=value") ask for help.
Outcome parse(const OptionSet& set, const std::vector<std::string>& args);

// "Usage of NAME:" and an entry per option in byte order of the names, each
// line ending with a newline.
std::string listing(const OptionSet& set);

}  // namespace qv::flag
