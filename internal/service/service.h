// The connector as a Windows service. The service control manager starts the
// program with its command word alone; the service then reads its options
// from a settings file only administrators and the service can read or change
// (%ProgramData%\quorvel-connector\connector.env, settings.h), and logs every
// line to the Event Log and to the file connector.log in the logs folder
// beside it, besides standard error, which goes nowhere for a service.
#pragma once

namespace qv::service {

// Runs the service's reconnect loop. Returns only when a setting cannot work
// (the settings file is missing, open to others or malformed; the connection
// key is empty), after an error line that names the file and, where there is
// one, the line: with status 1, which the console program ends with for a
// missing key.
int run();

}  // namespace qv::service
