/*
 * Checks the URL, opens the relay stream and runs the WebSocket handshake over it, with one timer
 * covering both network steps. The pending callbacks share one Opening and keep it alive between
 * steps. Past the URL check, each outcome goes through Opening::finish, and only its first call
 * reaches the caller.
 */
#include "internal/ws/dial.h"

#include "internal/loop/loop.h"
#include "internal/net/relay_dial.h"
#include "internal/net/settings.h"
#include "internal/url/url.h"

#include <asio/steady_timer.hpp>

namespace qv::ws {
namespace {

// One opening in progress. Whichever comes first, the connection or the time
// limit, finishes it; the other is then ignored and whatever it left is closed.
struct Opening {
    explicit Opening(DialDone done) : timer(loop::context(), kOpeningLimit), done(std::move(done)) {}

    void finish(Result<std::shared_ptr<Connection>> result) {
        if (finished) return;
        finished = true;
        timer.cancel();
        dialing.cancel();
        // On a timeout the handshake is still running, and closing it makes it report an error
        // later, which the finished flag absorbs. On success the result holds this same
        // connection, so it must stay open.
        if (!result.ok() && handshaking) handshaking->close();
        handshaking.reset();
        DialDone callback = std::move(done);
        callback(std::move(result));
    }

    asio::steady_timer timer;
    DialDone done;
    bool finished = false;
    net::DialHandle dialing;
    std::shared_ptr<Connection> handshaking;
};

}  // namespace

void dial(std::string_view serverURL, DialDone done) {
    // Moves done away, so it may run at most once and only before done goes into the Opening
    // below.
    auto fail = [&](Error error) { loop::later([done = std::move(done), error = std::move(error)] { done(error); }); };
    auto parsed = url::parse(serverURL);
    if (!parsed) return fail(parsed.error());
    const url::Url& target = *parsed;
    if ((target.scheme != "ws" && target.scheme != "wss") || target.hasUser) {
        return fail(Error("malformed ws or wss URL"));
    }

    auto opening = std::make_shared<Opening>(std::move(done));
    opening->timer.async_wait([opening](const asio::error_code& ec) {
        // A cancelled wait arrives with ec set and must not count as a timeout.
        if (!ec) opening->finish(Error("i/o timeout", Error::Kind::timeout));
    });
    opening->dialing = net::dialRelay(target, [opening, host = target.host, uri = target.requestUri()](
                                                   Result<std::unique_ptr<loop::ByteStream>> stream) {
        if (!stream) return opening->finish(stream.error());
        opening->handshaking = Connection::open(std::move(*stream), host, uri, net::kDefaultUserAgent,
                                                [opening](Result<std::shared_ptr<Connection>> connection) {
                                                    opening->finish(std::move(connection));
                                                });
    });
}

}  // namespace qv::ws
