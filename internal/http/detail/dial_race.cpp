/*
 * Splits the addresses by family and runs at most two chains of connects on the loop, each with
 * its own socket and timer. A refused or timed-out address goes through failed to the next one; a
 * chain that runs out goes to familyFailed, which starts the waiting family, ends the race or
 * leaves it to the other chain. Success goes through won. Both outcomes meet in finish, which
 * empties done_, the mark that the race is still on. Pending handlers share ownership of the race,
 * so it lives until they have run.
 */
#include "internal/http/detail/dial_race.h"

#include "internal/http/detail/failure.h"
#include "internal/loop/loop.h"

#include <asio/steady_timer.hpp>

#include <array>
#include <optional>
#include <utility>

namespace qv::http {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kFallbackDelay = std::chrono::milliseconds(300);
}

class DialRace : public std::enable_shared_from_this<DialRace> {
public:
    DialRace(unsigned short port, Clock::time_point deadline, std::string dialTarget,
             std::function<void(Result<Dialled>)> done)
        : port_(port), deadline_(deadline), dialTarget_(std::move(dialTarget)), done_(std::move(done)) {}

    void start(const Addresses& addresses) {
        const bool firstIsV4 = addresses.front().is_v4();
        // Order within a family is kept: v6 A, v4 B, v6 C gives A and C to family 0 and B to
        // family 1.
        for (const auto& address : addresses) families_[address.is_v4() == firstIsV4 ? 0 : 1].addresses.push_back(address);
        tryNext(0);
        if (families_[1].addresses.empty()) return;
        fallback_.emplace(loop::context(), kFallbackDelay);
        fallback_->async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec && self->done_ && !self->families_[1].started) self->tryNext(1);
        });
    }

    void abandon() {
        done_ = nullptr;
        closeAll();
    }

private:
    // The addresses of one family, tried one after another.
    struct Family {
        Addresses addresses;
        std::size_t next = 0;    // the first not yet tried
        unsigned attempt = 0;    // tells a current completion from a stale one
        bool started = false;
        bool connecting = false;
        std::optional<tcp::socket> socket;
        std::optional<asio::steady_timer> timer;
        tcp::endpoint peer;
        std::optional<Error> firstFailure;

        // A family without addresses counts as over (0 == 0), so a race with a single family can
        // end.
        bool over() const { return !connecting && next == addresses.size(); }
    };

    void tryNext(std::size_t index) {
        Family& family = families_[index];
        family.started = true;
        if (family.next == family.addresses.size()) return familyFailed(index);
        const auto untried = static_cast<int>(family.addresses.size() - family.next);
        family.peer = tcp::endpoint(family.addresses[family.next++], port_);
        family.connecting = true;
        const unsigned attempt = ++family.attempt;
        family.socket.emplace(loop::context());
        if (!family.timer) family.timer.emplace(loop::context());
        // The share is worked out afresh for each address. With 30 s left and three addresses the
        // first gets 10 s; if it is refused at once, the second gets about 15 s, half of what
        // remains.
        family.timer->expires_after((deadline_ - Clock::now()) / untried);
        family.timer->async_wait([self = shared_from_this(), index, attempt](const asio::error_code& ec) {
            if (!ec && self->current(index, attempt)) self->failed(index, dialTimeout(self->dialTarget_));
        });
        family.socket->async_connect(family.peer, [self = shared_from_this(), index, attempt](const asio::error_code& ec) {
            if (!self->current(index, attempt)) return;
            if (ec) {
                const Family& family = self->families_[index];
                return self->failed(index, connectFailed(self->dialTarget_, ec));
            }
            self->won(index);
        });
    }

    // Cancelling a timer or closing a socket does not recall a completion already queued, which
    // may still arrive without an error. The attempt number keeps such a one from being charged to
    // the next address.
    bool current(std::size_t index, unsigned attempt) const {
        return done_ && families_[index].connecting && families_[index].attempt == attempt;
    }

    void failed(std::size_t index, Error cause) {
        Family& family = families_[index];
        family.connecting = false;
        family.timer->cancel();
        family.socket.reset();
        if (!family.firstFailure) family.firstFailure = std::move(cause);
        tryNext(index);
    }

    void familyFailed(std::size_t index) {
        // No need to sit out the fallback delay once the first family has nothing left to try.
        if (index == 0 && !families_[1].addresses.empty() && !families_[1].started) {
            fallback_->cancel();
            return tryNext(1);
        }
        if (!families_[0].over() || !families_[1].over()) return;
        Error failure = families_[0].firstFailure ? *families_[0].firstFailure : *families_[1].firstFailure;
        finish(std::move(failure));
    }

    void won(std::size_t index) {
        Family& family = families_[index];
        family.connecting = false;
        // The socket is moved out before finish, whose closeAll would otherwise close the winner
        // too.
        Dialled dialled{std::move(*family.socket), family.peer};
        family.socket.reset();
        finish(std::move(dialled));
    }

    void finish(Result<Dialled> outcome) {
        // done_ is emptied first, so handlers still queued find the race over, and the callback
        // runs last, when nothing is left to close; an abandon from inside it does no harm.
        auto done = std::exchange(done_, nullptr);
        closeAll();
        done(std::move(outcome));
    }

    void closeAll() {
        if (fallback_) fallback_->cancel();
        for (Family& family : families_) {
            family.connecting = false;
            if (family.timer) family.timer->cancel();
            family.socket.reset();  // closing it ends its connect
        }
    }

    const unsigned short port_;
    const Clock::time_point deadline_;
    const std::string dialTarget_;
    std::function<void(Result<Dialled>)> done_;
    std::array<Family, 2> families_;  // the first address's family, then the other
    std::optional<asio::steady_timer> fallback_;
};

std::shared_ptr<DialRace> dialRace(const Addresses& addresses, unsigned short port, Clock::time_point deadline,
                                   std::string dialTarget, std::function<void(Result<Dialled>)> done) {
    auto race = std::make_shared<DialRace>(port, deadline, std::move(dialTarget), std::move(done));
    race->start(addresses);
    return race;
}

void abandonDial(DialRace& race) { race.abandon(); }

}  // namespace qv::http
