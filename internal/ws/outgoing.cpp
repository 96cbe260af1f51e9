/*
 * Keeps a message as unencoded pieces, each with its length on the wire, so that copy() can find
 * any offset and encode just the slice asked for.
 */
#include "internal/ws/outgoing.h"

#include "internal/text/base64.h"

#include <algorithm>
#include <cstring>

namespace qv::ws {

void OutgoingText::add(std::string text) {
    if (text.empty()) return;
    const std::size_t size = text.size();
    pieces_.push_back(Piece{std::move(text), false, size});
    size_ += size;
}

void OutgoingText::addBase64(std::string bytes) {
    if (bytes.empty()) return;
    const std::size_t size = text::base64EncodedSize(bytes.size());
    pieces_.push_back(Piece{std::move(bytes), true, size});
    size_ += size;
}

void OutgoingText::copy(std::size_t offset, std::span<std::uint8_t> out) const {
    auto* to = reinterpret_cast<char*>(out.data());
    std::size_t left = out.size();
    for (const Piece& piece : pieces_) {
        if (left == 0) return;
        // Skips whole pieces, making offset relative to the next one: with pieces of 10 and 8,
        // offset 12 becomes 2 in the second, where at most 6 bytes remain.
        if (offset >= piece.size) {
            offset -= piece.size;
            continue;
        }
        const std::size_t take = std::min(left, piece.size - offset);
        if (piece.base64) {
            text::base64EncodeSlice(piece.bytes, offset, take, to);
        } else {
            std::memcpy(to, piece.bytes.data() + offset, take);
        }
        to += take;
        left -= take;
        offset = 0;
    }
}

}  // namespace qv::ws
