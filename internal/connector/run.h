// The connector command: its options, the check of the connection key, and the
// reconnect loop that runs one relay connection attempt after another.
#pragma once

#include "internal/errors/error.h"
#include "internal/flag/flag.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::connector {

// The four option values, fixed once parsing has ended and handed unchanged to
// every attempt.
struct Options {
    std::string serverURL;
    std::string key;
    std::string providerBase;
    std::string upstreamKey;
};

// The pause after every attempt, whatever its outcome.
inline constexpr std::chrono::seconds kRetryDelay{5};

// The options of the connector command, in the order they are defined.
const flag::OptionSet& commandOptions();

// What one round of the reconnect loop does, apart so that tests can stand in
// for the network, the console and the clock.
struct ReconnectSteps {
    // One relay connection attempt: serverURL, key, providerBase, upstreamKey.
    std::function<Status(const std::string&, const std::string&, const std::string&, const std::string&)> attempt;
    // Reports a line about the link; the live step logs it and makes it the
    // service manager's status.
    std::function<void(std::string_view)> reportLink;
    std::function<void(std::chrono::nanoseconds)> wait;
};

// The steps the program runs with: the real attempt, the report to the log and
// the service manager, and a wait that drives the event loop so that request
// workers keep running.
ReconnectSteps liveSteps();

// One round: the attempt, a log line when it ended with an error, then the
// retry delay.
void reconnectRound(const Options& options, const ReconnectSteps& steps);

// Hides from other local users the rest of argument `argument` (counted in the
// arguments after the command word) from byte `offset` on.
using HideArgument = std::function<void(std::size_t argument, std::size_t offset)>;

// Hides every value given to the connection key and the upstream key, also one
// that a later value replaced.
void hideSecrets(const flag::Outcome& parsed, const HideArgument& hide);

// Parses the arguments after the command word, hides the keys from the process
// list once they are copied, refuses an empty connection key, and then runs
// rounds for ever. The process ends only on a help request (0), an option
// mistake (2), a missing key (1), or from outside.
[[noreturn]] void Run(const std::vector<std::string>& args, const HideArgument& hide);

// The reconnect loop on checked options (a connection key that is not
// empty): tells the service manager that the program is up, then runs rounds
// for ever.
[[noreturn]] void runLoop(const Options& options);

}  // namespace qv::connector
