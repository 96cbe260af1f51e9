/*
 * Splits a notification datagram into its lines and turns a status text into a health verdict;
 * neither function keeps state between calls.
 */
#include "internal/container/link_state.h"

namespace qv::container {

Notification readNotification(std::string_view datagram) {
    Notification got;
    while (!datagram.empty()) {
        const std::size_t end = datagram.find('\n');
        const std::string_view line = datagram.substr(0, end);
        // Without a final "\n" find gives npos: the line is then all that remained, and the empty
        // view ends the loop.
        datagram = end == std::string_view::npos ? std::string_view() : datagram.substr(end + 1);
        if (line == "READY=1") got.ready = true;
        if (line.starts_with("STATUS=")) got.status = std::string(line.substr(7));
    }
    return got;
}

Health linkHealth(std::string_view lastStatus) {
    // Only the start of the text counts, so "disconnected: ..." falls through to down.
    if (lastStatus.starts_with("connected to server ")) return {true, "link up: " + std::string(lastStatus)};
    if (lastStatus.empty()) return {false, "link down: not connected yet"};
    return {false, "link down: " + std::string(lastStatus)};
}

}  // namespace qv::container
