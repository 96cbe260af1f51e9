// The entry program's one job as a container's first process: start the
// connector, pass on the signals that stop it, follow its link status, and end
// with its status. A first process gets no default action for SIGTERM or
// SIGINT, so without this a container would ignore `stop` until it is killed.
#pragma once

#include <string>
#include <vector>

namespace qv::container {

// The container's exit status for a wait status of the connector: its own
// exit status, or 128+N when signal N ended it, as shells report it.
int exitStatusOf(int waitStatus);

// The connector's environment: the entry program's (entries "NAME=value")
// without the settings it turned into options, which include the keys, and
// with NOTIFY_SOCKET naming the entry program's own socket instead of any
// outer service manager's.
std::vector<std::string> connectorEnvironment(const std::vector<std::string>& entries, const std::string& notifySocket);

// Starts program with argv (argv[0] included) and runs until it ends,
// returning exitStatusOf its wait status. Meanwhile: SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1 and SIGUSR2 go on to it; any other process that ends under
// this one is reaped; its notifications, received on a socket in stateFolder,
// become the link status there for the health command and go on unchanged to
// the outer service manager, if NOTIFY_SOCKET names one. A failure to set that
// up or to start the program is logged and ends with status 1.
int supervise(const std::string& program, const std::vector<std::string>& argv, const std::string& stateFolder);

}  // namespace qv::container
