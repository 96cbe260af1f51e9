#include "internal/connector/writer.h"

#include "internal/log/log.h"

namespace qv::connector {

// The connection keeps its own queue of whole messages and writes them in the
// order handed over, several to a stream write when they are small; a message
// for a connection that has gone fails at once rather than waiting behind
// messages for another.
//
// The text is never built whole: the connection produces the body's base64
// frame by frame as the relay socket takes the frames before, so a large
// answer costs its body and a small batch of frames rather than its body and
// its text besides. The relay sees the same bytes either way.
void writeMsg(const std::shared_ptr<ws::Connection>& conn, proto::Msg msg) {
    std::string id = msg.ID;
    proto::MessageParts parts = proto::encodeMsgParts(std::move(msg));
    ws::OutgoingText text(std::move(parts.head));
    text.addBase64(std::move(parts.body));
    text.add(std::move(parts.tail));
    conn->writeText(std::move(text), [id = std::move(id)](Status written) {
        if (!written) log::print("write error for request " + id + ": " + written.error().text());
    });
}

}  // namespace qv::connector
