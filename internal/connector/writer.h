// The one way responses leave: serialised over the whole process, so that
// every message goes out whole and in the order the workers finished.
#pragma once

#include "internal/proto/msg.h"
#include "internal/ws/connection.h"

#include <memory>

namespace qv::connector {

// Writes msg to conn as one text message once every message handed over
// earlier, on any connection, has been written. A failed write is logged as
// "write error for request ID: ERROR" and the message dropped; the connection
// stays as it is and nothing is retried or moved to another connection.
void writeMsg(const std::shared_ptr<ws::Connection>& conn, const proto::Msg& msg);

}  // namespace qv::connector
