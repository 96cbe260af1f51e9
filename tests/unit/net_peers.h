// What the HTTP client and relay dial tests share beside their peers: a
// throwaway CA made with the openssl command, settings read from a made-up
// environment, and a way to wait for a result of the event loop.
#pragma once

#include "internal/http/client.h"
#include "internal/loop/loop.h"
#include "internal/net/settings.h"
#include "internal/url/url.h"
#include "tests/peers/net_peer.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

// A CA made for this test process, and a server certificate it signed for
// localhost, 127.0.0.1, relay.test and provider.test.
struct TestCa {
    std::string caFile, certFile, keyFile;

    static const TestCa& get() {
        static const TestCa ca = make();
        return ca;
    }

private:
    static TestCa make() {
        char dirTemplate[] = "/tmp/qv-test-ca-XXXXXX";
        std::string dir = mkdtemp(dirTemplate);
        std::string script =
            "set -e; cd " + dir +
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=qv-test-ca -keyout ca.key -out ca.pem 2>/dev/null"
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost"
            " -keyout server.key -out server.csr 2>/dev/null"
            "; printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:relay.test,DNS:provider.test\\nbasicConstraints=CA:FALSE\\n' > ext"
            "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile ext -out server.pem 2>/dev/null";
        if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
        return TestCa{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    }
};

// A URL the test writes itself; a typo fails the test.
inline url::Url mustParse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : url::Url{};
}

// Network settings read from the given variables instead of the process's.
inline net::NetworkSettings settingsWith(std::map<std::string, std::string> env) {
    auto getenv = [&](const char* name) { return env[name]; };
    return net::NetworkSettings{net::ProxyRules(net::ProxyEnvironment::fromVariables(getenv)),
                               net::TrustStore::fromVariables(getenv)};
}

// Runs the loop until finished() holds or a generous safety limit passes;
// false when the limit ended it.
inline bool runUntilOrLimit(const std::function<bool()>& finished,
                            std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto expired = std::make_shared<bool>(false);
    asio::steady_timer guard(loop::context(), limit);
    guard.async_wait([expired](const asio::error_code& ec) {
        if (!ec) *expired = true;
    });
    loop::runUntil([&] { return finished() || *expired; });
    return finished();
}

// Starts an operation and runs the loop until it hands its result over (empty
// when the safety limit passed first).
template <class T>
std::optional<T> awaitResult(const std::function<void(std::function<void(T)>)>& start) {
    auto result = std::make_shared<std::optional<T>>();
    start([result](T value) { *result = std::move(value); });
    runUntilOrLimit([&] { return result->has_value(); });
    return std::move(*result);
}

// Sends request with client and waits for its outcome.
inline http::Exchange sendAndAwait(http::Client& client, http::Request request) {
    auto outcome = awaitResult<http::Exchange>([&](auto done) { client.send(std::move(request), done); });
    if (!outcome) throw std::runtime_error("no answer in time");
    return std::move(*outcome);
}

// A GET of target with no field of its own.
inline http::Request getRequest(std::string_view target) {
    http::Request request;
    request.target = mustParse(target);
    return request;
}

// An exchange as a failure message shows it: its error, or "answered STATUS".
inline std::string describe(const http::Exchange& e) {
    return e.error ? e.error->text() : "answered " + std::to_string(e.response.status);
}

}  // namespace qv::testing
