/*
 * Checks the connector's command line and single rounds of its reconnect loop. The option tests
 * run argument lists through flag::parse with commandOptions() and look at the usage text, the
 * values and the places hideSecrets reports. The first round test swaps the live steps for a
 * Recorder, whose one event list shows how attempts, log lines and waits follow each other without
 * dialling or waiting. The last test uses the wait of liveSteps() on the shared loop context, so
 * it takes real time.
 */
#include "internal/connector/run.h"

#include "internal/loop/loop.h"

#include <asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::connector {
namespace {

using ::testing::ElementsAre;

TEST(CommandOptions, ListingShowsTheTwoDefaults) {
    EXPECT_EQ(flag::listing(commandOptions()),
              "Usage of connector:\n"
              "  -connection-key string\n"
              "    \tsecret key for this connector\n"
              "  -provider string\n"
              "    \tlocal provider base URL (e.g. http://localhost:11434) (default \"http://localhost:11434\")\n"
              "  -server string\n"
              "    \tserver WebSocket URL (default \"wss://relay.quorvel.example/ws\")\n"
              "  -upstream-key string\n"
              "    \tAPI key to inject into upstream requests (e.g. OpenRouter key)\n");
}

TEST(CommandOptions, KeyTakesTheNextArgumentAndProviderKeepsItsDefault) {
    flag::Outcome got = flag::parse(commandOptions(), {"-connection-key", "-provider", "http://elsewhere"});
    ASSERT_EQ(got.kind, flag::Outcome::Kind::parsed);
    EXPECT_EQ(got.values["connection-key"], "-provider");
    EXPECT_EQ(got.values["provider"], "http://localhost:11434");
    EXPECT_EQ(got.values["server"], "wss://relay.quorvel.example/ws");
    EXPECT_EQ(got.values["upstream-key"], "");
}

// Both keys are hidden in every spelling the parser accepts, each value given,
// and nothing else: the provider and server stay readable in the process list.
TEST(CommandOptions, HidesEveryValueOfBothKeysAndNothingElse) {
    // The "--" ends the options, so the "-connection-key" and "late" after it are plain arguments
    // and "late" must not be reported.
    const std::vector<std::string> args = {
        "-connection-key", "k1", "--connection-key=k2", "-provider", "http://p",
        "--upstream-key", "u1", "-upstream-key=u2", "--server=ws://s/ws", "--", "-connection-key", "late",
    };
    flag::Outcome parsed = flag::parse(commandOptions(), args);
    ASSERT_EQ(parsed.kind, flag::Outcome::Kind::parsed);
    std::vector<std::string> hidden;
    // The callback gets an index into args and the offset where the value starts. "k1" is argument
    // 1 at offset 0; "k2" sits in argument 2 at offset 17, after "--connection-key=".
    hideSecrets(parsed, [&](std::size_t argument, std::size_t offset) {
        hidden.push_back(args.at(argument).substr(offset));
    });
    EXPECT_THAT(hidden, ElementsAre("k1", "k2", "u1", "u2"));
}

// Records every step of the loop in the order it happened.
struct Recorder {
    std::vector<std::string> events;
    std::vector<Status> outcomes;  // what the successive attempts return

    // The steps hold a pointer to this Recorder, so it must stay in place and outlive them.
    ReconnectSteps steps() {
        return ReconnectSteps{
            [this](const std::string& server, const std::string& key, const std::string& provider,
                   const std::string& upstream) {
                events.push_back("attempt " + server + " " + key + " " + provider + " " + upstream);
                // Each attempt uses up one outcome. Calling front() on an empty vector is
                // undefined, so a test must queue at least one outcome per round.
                Status outcome = outcomes.front();
                outcomes.erase(outcomes.begin());
                return outcome;
            },
            [this](std::string_view line) { events.push_back("log " + std::string(line)); },
            [this](std::chrono::nanoseconds delay) {
                events.push_back("wait " + std::to_string(delay.count()) + "ns");
            },
        };
    }
};

TEST(ReconnectRound, LogsOnlyErrorsAndAlwaysWaitsFiveSeconds) {
    Recorder rec;
    // The default Status in the middle is an attempt that ended without an error: that round logs
    // nothing but still waits.
    rec.outcomes = {Error("dial: connection refused"), Status(), Error("read: EOF")};
    const Options options{"wss://s/ws", "k", "http://p", ""};
    const ReconnectSteps steps = rec.steps();
    for (int i = 0; i < 3; ++i) reconnectRound(options, steps);

    EXPECT_THAT(rec.events, ElementsAre("attempt wss://s/ws k http://p ", "log disconnected: dial: connection refused - retrying in 5s",
                                        "wait 5000000000ns",
                                        "attempt wss://s/ws k http://p ", "wait 5000000000ns",
                                        "attempt wss://s/ws k http://p ", "log disconnected: read: EOF - retrying in 5s",
                                        "wait 5000000000ns"));
}

TEST(ReconnectRound, LiveWaitKeepsTheEventLoopRunning) {
    // A request worker is a handler on the loop; it must finish during the wait.
    bool workerRan = false;
    // The timer's handler can run only while something drives the loop context. A wait that merely
    // slept for its 50 ms would leave workerRan false.
    asio::steady_timer worker(loop::context(), std::chrono::milliseconds(5));
    worker.async_wait([&](const asio::error_code&) { workerRan = true; });
    liveSteps().wait(std::chrono::milliseconds(50));
    EXPECT_TRUE(workerRan);
}

}  // namespace
}  // namespace qv::connector
