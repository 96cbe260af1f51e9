// The program entry: one command word, "connector", and its options after it.
// Everything the program says goes to standard error; standard input is never
// read. Started by the Windows service control manager (with the command word
// alone) it runs as the service instead.
#include "internal/connector/run.h"
#include "internal/platform/platform.h"
#include "internal/platform/windows_service.h"
#include "internal/service/service.h"

#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args = qv::platform::programArguments(argc, argv);
    if (args.size() == 2 && args[1] == "connector") {
        if (std::optional<int> status = qv::platform::runAsService(qv::service::run)) return *status;
    }
    if (args.size() < 2) {
        qv::platform::writeStderr("usage: quorvel-connector connector [flags]\n");
        return 1;
    }
    if (args[1] != "connector") {
        qv::platform::writeStderr("unknown command: " + args[1] + "\n");
        return 1;
    }
    qv::connector::Run(std::vector<std::string>(args.begin() + 2, args.end()),
                       [argc, argv](std::size_t argument, std::size_t offset) {
                           qv::platform::hideArgumentTail(argc, argv, argument + 2, offset);
                       });
}
