#include "internal/connector/writer.h"

#include "internal/log/log.h"

namespace qv::connector {

// The connection keeps its own queue of whole messages and writes them in the
// order handed over, several to a stream write when they are small; a message
// for a connection that has gone fails at once rather than waiting behind
// messages for another.
void writeMsg(const std::shared_ptr<ws::Connection>& conn, const proto::Msg& msg) {
    conn->writeText(proto::encodeMsg(msg), [id = msg.ID](Status written) {
        if (!written) log::print("write error for request " + id + ": " + written.error().text());
    });
}

}  // namespace qv::connector
