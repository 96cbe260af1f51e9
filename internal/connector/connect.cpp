#include "internal/connector/connect.h"

#include "internal/connector/discovery.h"
#include "internal/connector/forward.h"
#include "internal/connector/link_status.h"
#include "internal/log/log.h"
#include "internal/loop/loop.h"
#include "internal/platform/platform.h"
#include "internal/proto/gather.h"
#include "internal/proto/msg.h"
#include "internal/text/quote.h"
#include "internal/ws/dial.h"

#include <optional>

namespace qv::connector {
namespace {

// Starts an operation that reports through a callback and drives the loop
// until it has. Workers and timers keep running meanwhile.
template <class T, class Start>
T awaitOnLoop(Start start) {
    std::optional<T> result;
    start([&result](T value) { result.emplace(std::move(value)); });
    loop::runUntil([&result] { return result.has_value(); });
    if (!result) return T(Error("the event loop ran out of work before the step ended"));
    return std::move(*result);
}

void releaseSpareRoom(std::string& bytes) {
    platform::releasePages(bytes.data() + bytes.size() + 1, bytes.capacity() - bytes.size());
}

// Closes the relay connection on every way out of the attempt.
struct CloseOnExit {
    std::shared_ptr<ws::Connection> conn;
    ~CloseOnExit() { conn->close(); }
};

}  // namespace

Status connect(const std::string& serverURL, const std::string& key, const std::string& providerBase,
               const std::string& upstreamKey) {
    auto models = awaitOnLoop<Result<std::vector<std::string>>>(
        [&](ModelsDone done) { fetchModels(providerBase, kModelsAnswerLimit, std::move(done)); });
    if (!models) return Error::wrap("fetch models: ", models.error());
    if (models->empty()) return Error("provider returned no models");
    log::print("advertising models: " + text::bracketList(*models));

    auto conn = awaitOnLoop<Result<std::shared_ptr<ws::Connection>>>(
        [&](ws::DialDone done) { ws::dial(serverURL, std::move(done)); });
    if (!conn) return Error::wrap("dial: ", conn.error());
    CloseOnExit closer{*conn};

    // No worker exists yet for this connection, so the register message goes
    // straight to it rather than through writeMsg.
    proto::Msg reg;
    reg.Type = "register";
    reg.Key = key;
    reg.Models = std::move(*models);
    Status registered = awaitOnLoop<Status>(
        [&](ws::Connection::WriteDone done) { closer.conn->writeText(proto::encodeMsg(reg), std::move(done)); });
    if (!registered) return Error::wrap("register: ", registered.error());
    reportLink("connected to server " + serverURL);

    // A large request body is decoded as its frames arrive, so that it is
    // never held as its text and its bytes at once.
    auto gatherer = std::make_shared<proto::MessageGatherer>();
    closer.conn->gatherWith(
        [gatherer](std::string& message, std::string_view bytes) { gatherer->add(message, bytes); });
    for (;;) {
        auto message = awaitOnLoop<Result<std::string>>(
            [&](ws::Connection::ReadDone done) { closer.conn->readMessage(std::move(done)); });
        if (!message) return Error::wrap("read: ", message.error());
        const auto decodedBody = gatherer->finish(*message);
        auto msg = proto::decodeMsg(std::move(*message), decodedBody);
        // A message that is no relay message is the relay's fault, whatever
        // the decoder found.
        if (!msg) return Error::wrap("read: ", msg.error(), Error::Kind::protocol);
        if (msg->Type != "request") continue;
        // A large body was decoded over its message's text and kept the
        // text's buffer, a third larger than the body: that room goes back to
        // the system now rather than stay with the request until it is
        // answered.
        releaseSpareRoom(msg->Body);
        // The request goes to the provider now; its answer comes back on its
        // own, and the read loop never waits for it.
        handleRequest(closer.conn, std::move(*msg), providerBase, upstreamKey);
    }
}

}  // namespace qv::connector
