/*
 * Runs one child program and stands between it and the outside: signals arrive through a signal
 * descriptor, the child's notifications through a Unix datagram socket, and one poll loop serves
 * both. The order of the set-up matters: signals are blocked, the socket bound and the old status
 * cleared before the child starts, so that nothing it does early is missed or overwritten.
 * supervise returns only when that child has been reaped; a descriptor, socket or child that
 * cannot be had ends the process through log::fatal.
 */
#include "internal/container/supervise.h"

#include "internal/container/link_file.h"
#include "internal/container/link_state.h"
#include "internal/container/settings.h"
#include "internal/log/log.h"
#include "internal/platform/service_notify.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace qv::container {

int exitStatusOf(int waitStatus) {
    // A child ended by signal 15 gives 143; one that exits with 3 gives 3.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

std::vector<std::string> connectorEnvironment(const std::vector<std::string>& entries, const std::string& notifySocket) {
    const std::vector<std::string>& settings = settingVariables();
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        // Whole names are compared, so QV_SERVERS=x is kept although QV_SERVER is dropped. An
        // entry without "=" counts as all name.
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "NOTIFY_SOCKET" || std::find(settings.begin(), settings.end(), name) != settings.end()) continue;
        kept.push_back(entry);
    }
    kept.push_back("NOTIFY_SOCKET=" + notifySocket);
    return kept;
}

namespace {

// supervise blocks and forwards these, and start sets them back to default in the child. SIGCHLD
// is added separately in both places, because it is handled here and not passed on.
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

[[noreturn]] void failWith(const std::string& what, int code) {
    log::fatal(what + ": " + std::strerror(code));
}

// A datagram socket bound at path, which replaces any file left there by an
// earlier run of the same container.
int bindNotifySocket(const std::string& path) {
    const std::optional<std::string> address = platform::notifySocketAddress(path);
    if (!address) log::fatal("cannot listen at " + path + ": the path is too long for a socket");
    // Non-blocking, because receiveNotifications reads until recv fails; on a blocking socket that
    // last recv would stall the poll loop, and signals with it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) failWith("cannot open a socket", errno);
    ::unlink(path.c_str());
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, address->data(), address->size());
    // The length ends with the address itself, not with the whole sun_path array.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address->size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&un), length) != 0) failWith("cannot listen at " + path, errno);
    return fd;
}

// The pointers lead into the strings of texts, which must therefore outlive them and stay
// unchanged while they are in use. The closing null is the end mark that posix_spawn expects of
// both its lists.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Holds its own copies of argv and env, so that the pointers made from them stay good until
// posix_spawn has returned.
pid_t start(const std::string& program, std::vector<std::string> argv, std::vector<std::string> env) {
    // The connector starts with every signal at its default action and none
    // blocked, as it would from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : kForwarded) sigaddset(&defaults, signal);
    sigaddset(&defaults, SIGCHLD);
    // A child inherits the signal mask, and supervise has blocked these signals by now: without
    // the empty mask a forwarded SIGTERM would stay pending in the connector instead of stopping
    // it.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the defaults set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args = pointersTo(argv);
    std::vector<char*> envp = pointersTo(env);
    pid_t pid = 0;
    // posix_spawn returns its error code rather than setting errno, so failed is what goes to
    // failWith.
    const int failed = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) failWith("cannot start " + program, failed);
    return pid;
}

void keepStatus(const std::string& stateFolder, std::string_view status) {
    // A status that cannot be kept leaves the health command with the one
    // before; the log says why.
    if (Status kept = writeLinkStatus(stateFolder, status); !kept.ok()) log::print(kept.error().text());
}

// Takes every datagram waiting on the socket.
void receiveNotifications(int fd, const std::string& stateFolder) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // With nothing left waiting recv fails at once, and poll wakes the loop again for a later
        // datagram. An empty datagram gives 0, not an error, and changes nothing.
        if (got < 0) return;
        const Notification notification = readNotification(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (notification.status) {
            keepStatus(stateFolder, *notification.status);
            platform::notifyStatus(*notification.status);
        }
        if (notification.ready) platform::notifyReady();
    }
}

}  // namespace

int supervise(const std::string& program, const std::vector<std::string>& argv, const std::string& stateFolder) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : kForwarded) sigaddset(&handled, signal);
    sigaddset(&handled, SIGCHLD);
    // Blocked before the connector starts, so that none is lost in between:
    // each waits in the signal descriptor until the loop below takes it.
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) failWith("cannot receive signals", errno);

    ::mkdir(stateFolder.c_str(), 0700);
    // The connector gets this same path as NOTIFY_SOCKET; the socket is bound before it starts, so
    // its first notification finds a receiver.
    const std::string socketPath = stateFolder + "/notify";
    const int notifications = bindNotifySocket(socketPath);
    // A restarted container keeps its files: the link of its last run is over.
    if (Status cleared = writeLinkStatus(stateFolder, ""); !cleared.ok()) log::fatal(cleared.error().text());

    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    const pid_t child = start(program, argv, connectorEnvironment(entries, socketPath));

    pollfd waits[] = {{signals, POLLIN, 0}, {notifications, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failWith("cannot wait", errno);
        }
        // Notifications come before signals: a status already waiting when the child's end is
        // noticed is still kept before the function returns.
        if (waits[1].revents & POLLIN) receiveNotifications(notifications, stateFolder);
        if (!(waits[0].revents & POLLIN)) continue;
        signalfd_siginfo info;
        // Takes one signal for each round; poll reports the descriptor again at once while more
        // are waiting.
        if (::read(signals, &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo != SIGCHLD) {
            ::kill(child, static_cast<int>(info.ssi_signo));
            continue;
        }
        // One SIGCHLD may stand for several ended processes.
        int status = 0;
        // waitpid gives 0 when the remaining children are still running and -1 when there are
        // none, and both end the loop. Asking for -1 instead of child also collects orphans, which
        // the system hands to a container's first process.
        for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            if (ended == child) return exitStatusOf(status);
        }
    }
}

}  // namespace qv::container
