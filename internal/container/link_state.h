// The relay link's state as the connector reports it to a service manager:
// "READY=1" once its reconnect loop begins, then "STATUS=" with the text of
// each line it logs about the link ("connected to server URL", "disconnected:
// ERROR - retrying in 5s"). The container's health follows the last of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::container {

// What one notification datagram says: each of its lines is one assignment.
struct Notification {
    bool ready = false;
    // The last "STATUS=" of the datagram, if it has one.
    std::optional<std::string> status;
};

Notification readNotification(std::string_view datagram);

// The verdict of the health command on the last status text ("" before the
// first): up while the last line about the link says it connected, down
// otherwise, with a line of words for the health log.
struct Health {
    bool up;
    std::string words;
};

Health linkHealth(std::string_view lastStatus);

}  // namespace qv::container
