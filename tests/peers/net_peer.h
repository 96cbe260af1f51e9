// One real network peer from tests/peers/net_peers.mjs: a node server or proxy
// on an ephemeral 127.0.0.1 port, for the tests and benchmarks of the HTTP
// client and the relay dial. Linux only, like the test run itself.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

}  // namespace qv::testing
