// Real network peers for the HTTP client and relay dial tests: node servers
// and proxies from tests/peers/net_peers.mjs on ephemeral 127.0.0.1 ports, a
// throwaway CA made with the openssl command, settings read from a made-up
// environment, and a way to wait for a result of the event loop. Linux only,
// like the test run itself.
#pragma once

#include "internal/http/settings.h"
#include "internal/loop/loop.h"
#include "internal/url/url.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace qv::testing {

inline std::string repoDir() {
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/"));
}

// One peer process, ended when the object goes.
class NetPeer {
public:
    explicit NetPeer(std::vector<std::string> args) {
        args.insert(args.begin(), {"node", repoDir() + "/tests/peers/net_peers.mjs"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        int failed = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (failed != 0) throw std::runtime_error("cannot start node");
        port_ = readPort();
    }
    ~NetPeer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

private:
    // The first line is {"port":N}; a loaded machine may take a while to start node.
    int readPort() {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                throw std::runtime_error("peer did not start");
            }
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("peer ended before listening");
            line.append(buf, static_cast<std::size_t>(n));
        }
        auto colon = line.find(':');
        return std::atoi(line.c_str() + colon + 1);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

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
inline http::NetworkSettings settingsWith(std::map<std::string, std::string> env) {
    auto getenv = [&](const char* name) { return env[name]; };
    return http::NetworkSettings{http::ProxyEnvironment::fromVariables(getenv), http::TrustStore::fromVariables(getenv)};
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

}  // namespace qv::testing
