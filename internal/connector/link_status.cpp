#include "internal/connector/link_status.h"

#include "internal/log/log.h"
#include "internal/platform/service_notify.h"

namespace qv::connector {

void reportLink(std::string_view line) {
    log::print(line);
    platform::notifyStatus(line);
}

}  // namespace qv::connector
