// A provider that speaks raw bytes, on the test's own event loop: it keeps
// each request exactly as it arrived and answers with whatever bytes the test
// gives, so that a test can show what the client writes and how it copes
// with any answer.
#pragma once

#include "internal/loop/loop.h"

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

class RawPeer {
public:
    struct Reply {
        std::string bytes;
        bool hangUp = false;  // closes the connection once the bytes are written
    };
    // reply gets each request (its head and, unless answersHeads, its body by
    // Content-Length) as received.
    explicit RawPeer(std::function<Reply(const std::string& request)> reply, bool answersHeads = false,
                     const char* address = "127.0.0.1")
        : reply_(std::move(reply)),
          answersHeads_(answersHeads),
          acceptor_(loop::context(), asio::ip::tcp::endpoint(asio::ip::make_address(address), 0)) {
        accept();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

    std::vector<std::string> requests;
    int connections = 0;
    // When set, a request that arrives on a connection idle for this long
    // (since it was accepted or last answered) finds it closed, unanswered:
    // a peer's idle close crossing the request on the wire.
    std::optional<std::chrono::milliseconds> closesWhenIdleFor;

private:
    struct Link {
        explicit Link(asio::ip::tcp::socket s) : socket(std::move(s)) {}
        asio::ip::tcp::socket socket;
        std::string in;
        std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
    };

    void accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            ++connections;
            readHead(std::make_shared<Link>(std::move(socket)));
            accept();
        });
    }

    void readHead(std::shared_ptr<Link> link) {
        asio::async_read_until(link->socket, asio::dynamic_buffer(link->in), "\r\n\r\n",
                               [this, link](const asio::error_code& ec, std::size_t headEnd) {
                                   if (ec) return;
                                   if (closesWhenIdleFor &&
                                       std::chrono::steady_clock::now() - link->idleSince >= *closesWhenIdleFor) {
                                       asio::error_code ignored;
                                       link->socket.close(ignored);
                                       return;
                                   }
                                   std::size_t length = answersHeads_ ? 0 : bodyLength(link->in.substr(0, headEnd));
                                   readBody(link, headEnd, length);
                               });
    }

    static std::size_t bodyLength(const std::string& head) {
        std::size_t at = head.find("\r\nContent-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    }

    void readBody(std::shared_ptr<Link> link, std::size_t headEnd, std::size_t length) {
        if (link->in.size() < headEnd + length) {
            auto buffer = std::make_shared<std::array<char, 65536>>();
            link->socket.async_read_some(asio::buffer(*buffer), [this, link, buffer, headEnd, length](
                                                                    const asio::error_code& ec, std::size_t n) {
                if (ec) return;
                link->in.append(buffer->data(), n);
                readBody(link, headEnd, length);
            });
            return;
        }
        requests.push_back(link->in.substr(0, headEnd + length));
        link->in.erase(0, headEnd + length);
        auto reply = std::make_shared<Reply>(reply_(requests.back()));
        asio::async_write(link->socket, asio::buffer(reply->bytes), [this, link, reply](const asio::error_code& ec, std::size_t) {
            if (ec) return;
            link->idleSince = std::chrono::steady_clock::now();
            if (reply->hangUp) {
                asio::error_code ignored;
                link->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                link->socket.close(ignored);
                return;
            }
            readHead(link);
        });
    }

    std::function<Reply(const std::string&)> reply_;
    bool answersHeads_;
    asio::ip::tcp::acceptor acceptor_;
};

}  // namespace qv::testing
