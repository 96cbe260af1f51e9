// The seam to the Windows service control manager. The manager starts the
// program with its command word alone and then waits for it to call back;
// started any other way, the program never learns of the manager and stays
// the console program.
#pragma once

#include <functional>
#include <optional>

namespace qv::platform {

// When the service control manager started this process, runs `service` as
// the service "quorvel-connector" and returns the process's exit status once
// the service has ended; otherwise returns nothing at once (a process started
// from a terminal, and always on Linux).
//
// The manager sees the service start pending until reportServiceRunning. If
// `service` returns, the service could not run: it is reported stopped with
// `service`'s result as its own error code (ERROR_SERVICE_SPECIFIC_ERROR), a
// stop that is not a crash, so no failure action restarts it. A stop request
// (stop, shutdown, preshutdown) is reported stopped with code 0 and ends the
// process at once: requests in flight are abandoned, as they are when a Linux
// service is stopped.
std::optional<int> runAsService(const std::function<int()>& service);

// Tells the manager that the service runs. Does nothing outside a service, and
// after a stop request.
void reportServiceRunning();

}  // namespace qv::platform
