// The one way responses leave: every message goes out whole, in the order the
// workers finished.
#pragma once

#include "internal/proto/msg.h"
#include "internal/ws/connection.h"

#include <memory>

namespace qv::connector {

// Writes msg to conn as one text message once every message handed over
// earlier for the same connection has been written. A failed write is logged
// as "write error for request ID: ERROR" and the message dropped; the
// connection stays as it is and nothing is retried or moved to another
// connection. The message is taken over, its body included, so that a large
// body is not copied.
void writeMsg(const std::shared_ptr<ws::Connection>& conn, proto::Msg msg);

}  // namespace qv::connector
