/*
 * Logs the line first, then passes the same text on as the service status.
 */
#include "internal/connector/link_status.h"

#include "internal/platform/service_notify.h"

namespace qv::connector {

void reportLink(std::string_view line, log::Severity severity) {
    log::print(line, severity);
    platform::notifyStatus(line);
}

}  // namespace qv::connector
