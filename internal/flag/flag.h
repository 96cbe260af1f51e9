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

struct Outcome {
    enum class Kind { Parsed, HelpRequested, Failed };
    Kind kind = Kind::Parsed;
    // Parsed: every option of the set by name, holding the last value given or
    // else its default.
    std::map<std::string, std::string> values;
    // Parsed: the arguments after the options, which the set does not look at.
    std::vector<std::string> rest;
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
