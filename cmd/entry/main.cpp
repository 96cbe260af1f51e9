// The entry program of the connector's container image, with two command
// words:
//   quorvel-connector-entry run [OPTION...]   the container's first process:
//       starts quorvel-connector (beside this program) as
//       `quorvel-connector connector OPTIONS-FROM-ENVIRONMENT OPTION...` and
//       stays with it until it ends (internal/container/supervise.h);
//   quorvel-connector-entry health            the image's health check: ends
//       with 0 while the relay link is up, 1 otherwise, and prints why.
// The connector itself stays the console program it is everywhere else.
#include "internal/container/key_file.h"
#include "internal/container/link_file.h"
#include "internal/container/link_state.h"
#include "internal/container/settings.h"
#include "internal/container/supervise.h"
#include "internal/log/log.h"
#include "internal/platform/platform.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qv;

// The connector is installed beside this program.
std::string connectorPath() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) log::fatal("cannot find this program's own path");
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "quorvel-connector";
}

int run(const std::vector<std::string>& explicitOptions) {
    const auto lookup = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    Result<std::vector<std::string>> options = container::optionsFromEnvironment(lookup, container::readKeyFile);
    if (!options.ok()) log::fatal(options.error().text());
    const std::string program = connectorPath();
    std::vector<std::string> argv = {program, "connector"};
    argv.insert(argv.end(), options->begin(), options->end());
    argv.insert(argv.end(), explicitOptions.begin(), explicitOptions.end());
    return container::supervise(program, argv, container::kStateFolder);
}

int health() {
    Result<std::string> status = container::readLinkStatus(container::kStateFolder);
    const container::Health verdict =
        status.ok() ? container::linkHealth(*status) : container::Health{false, "link down: " + status.error().text()};
    const std::string line = verdict.words + "\n";
    // What the container engine keeps in its health log.
    [[maybe_unused]] const ssize_t wrote = ::write(STDOUT_FILENO, line.data(), line.size());
    return verdict.up ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::programArguments(argc, argv);
    if (args.size() >= 2 && args[1] == "run") return run(std::vector<std::string>(args.begin() + 2, args.end()));
    if (args.size() == 2 && args[1] == "health") return health();
    platform::writeStderr("usage: quorvel-connector-entry run [connector options] | health\n");
    return 1;
}
