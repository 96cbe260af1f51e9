// One outgoing text message as pieces laid end to end: text as it stands, or
// bytes that travel as their padded base64. The frames are cut from it as they
// are written, so that a large body is neither written out as base64 nor
// copied before it goes: only the frames' payload is ever produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv::ws {

class OutgoingText {
public:
    OutgoingText() = default;
    explicit OutgoingText(std::string text) { add(std::move(text)); }

    // Appends text as it stands.
    void add(std::string text);
    // Appends the padded base64 of bytes.
    void addBase64(std::string bytes);

    // The message's length on the wire, in bytes.
    std::size_t size() const { return size_; }

    // Writes the message's bytes from offset on to out, out.size() of them
    // (offset + out.size() is at most size()).
    void copy(std::size_t offset, std::span<std::uint8_t> out) const;

private:
    struct Piece {
        std::string bytes;
        bool base64 = false;
        std::size_t size = 0;  // on the wire
    };
    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
};

}  // namespace qv::ws
