#include "internal/connector/writer.h"

#include "internal/log/log.h"

#include <deque>
#include <string>

namespace qv::connector {
namespace {

struct PendingWrite {
    std::shared_ptr<ws::Connection> conn;
    std::string id;
    std::string text;
};

// writeMu: all writers run on the loop's thread, so the process-wide write
// lock is a queue of whole messages and a flag for the one being written.
struct WriteMu {
    std::deque<PendingWrite> waiting;
    bool writing = false;
};

WriteMu& writeMu() {
    static WriteMu mu;
    return mu;
}

void writeNext() {
    WriteMu& mu = writeMu();
    if (mu.writing || mu.waiting.empty()) return;
    mu.writing = true;
    PendingWrite& next = mu.waiting.front();
    next.conn->writeText(std::move(next.text), [](Status written) {
        WriteMu& mu = writeMu();
        PendingWrite done = std::move(mu.waiting.front());
        mu.waiting.pop_front();
        if (!written) log::print("write error for request " + done.id + ": " + written.error().text());
        mu.writing = false;
        writeNext();
    });
}

}  // namespace

void writeMsg(const std::shared_ptr<ws::Connection>& conn, const proto::Msg& msg) {
    writeMu().waiting.push_back(PendingWrite{conn, msg.ID, proto::encodeMsg(msg)});
    writeNext();
}

}  // namespace qv::connector
