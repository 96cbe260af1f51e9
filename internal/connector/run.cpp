#include "internal/connector/run.h"

#include "internal/connector/connect.h"
#include "internal/connector/link_status.h"
#include "internal/log/log.h"
#include "internal/loop/loop.h"
#include "internal/platform/open_files.h"
#include "internal/platform/platform.h"
#include "internal/platform/service_notify.h"

#include <cstdlib>

namespace qv::connector {

const flag::OptionSet& commandOptions() {
    // The default relay host lies under a reserved domain: a connector started
    // without --server never sends its key to anyone.
    static const flag::OptionSet set{
        "connector",
        {
            {"connection-key", "", "secret key for this connector"},
            {"provider", "http://localhost:11434", "local provider base URL (e.g. http://localhost:11434)"},
            {"server", "wss://relay.quorvel.example/ws", "server WebSocket URL"},
            {"upstream-key", "", "API key to inject into upstream requests (e.g. OpenRouter key)"},
        },
    };
    return set;
}

ReconnectSteps liveSteps() {
    return ReconnectSteps{
        connect,
        // The one line of the loop's own: the link was lost.
        [](std::string_view line) { reportLink(line, log::Severity::warning); },
        [](std::chrono::nanoseconds delay) { loop::runFor(delay); },
    };
}

void reconnectRound(const Options& options, const ReconnectSteps& steps) {
    Status result = steps.attempt(options.serverURL, options.key, options.providerBase, options.upstreamKey);
    if (!result.ok()) steps.reportLink("disconnected: " + result.error().text() + " - retrying in 5s");
    steps.wait(kRetryDelay);
}

void hideSecrets(const flag::Outcome& parsed, const HideArgument& hide) {
    for (const flag::Placement& placement : parsed.placements) {
        if (placement.option == "connection-key" || placement.option == "upstream-key") {
            hide(placement.argument, placement.offset);
        }
    }
}

void Run(const std::vector<std::string>& args, const HideArgument& hide) {
    const flag::OptionSet& set = commandOptions();
    flag::Outcome parsed = flag::parse(set, args);
    switch (parsed.kind) {
        case flag::Outcome::Kind::helpRequested:
            platform::writeStderr(flag::listing(set));
            std::exit(0);
        case flag::Outcome::Kind::failed:
            platform::writeStderr(parsed.error + "\n" + flag::listing(set));
            std::exit(2);
        case flag::Outcome::Kind::parsed:
            break;
    }

    const Options options{
        parsed.values["server"],
        parsed.values["connection-key"],
        parsed.values["provider"],
        parsed.values["upstream-key"],
    };
    // Any local user may read the command line for as long as the program runs;
    // the values live on in the copies above.
    hideSecrets(parsed, hide);
    if (options.key.empty()) log::fatal("--connection-key is required");
    runLoop(options);
}

void runLoop(const Options& options) {
    // Every request in flight holds a socket to the provider.
    platform::raiseOpenFileLimit();
    const ReconnectSteps steps = liveSteps();
    // From here on the program runs until it is stopped: a service manager
    // that waits for word counts it as started.
    platform::notifyReady();
    for (;;) reconnectRound(options, steps);
}

}  // namespace qv::connector
