/*
 * Checks the framing layer in both directions: text cut into masked frames on the way out, and
 * headers, close payloads and rule violations read on the way in. Outgoing tests write into a byte
 * buffer, hand the written part to the test peer's splitter and compare headers and joined
 * payloads with the source text. Codec tests instead compare exact bytes or run tables of boundary
 * values. Frames sent must carry a mask, while a received header with the mask bit set counts as a
 * violation, so the two directions expect opposite things of that bit.
 */
#include "internal/ws/frame.h"

#include "tests/support/ws_peer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::ws {
namespace {

using qv::testing::WireFrame;

// A cut frame is recorded as a non-fatal failure and yields an empty vector, because gtest's
// ASSERT macros cannot be used in a function that returns a value. Callers therefore assert the
// frame count before they index the result.
std::vector<WireFrame> splitFrames(std::span<const std::uint8_t> bytes) {
    auto frames = qv::testing::splitFrames(bytes);
    EXPECT_TRUE(frames.has_value()) << "cut frame";
    return frames.value_or(std::vector<WireFrame>{});
}

// Views the characters as bytes in place and leaves the work, including the cut-frame check, to
// the overload above.
std::vector<WireFrame> splitFrames(std::string_view bytes) {
    return splitFrames(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

using Bytes = std::vector<std::uint8_t>;

// The letters a to w repeat with period 23, which shares no factor with the 4-byte mask key or the
// 4096-byte frame size. Byte 4096 is 'c' (4096 % 23 = 2), not 'a', so swapped or repeated frames
// change the joined text.
std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

TEST(FrameMessage, CutsALongTextIntoFullFramesAndALastOne) {
    const OutgoingText message(patterned(10000));
    // Large enough for one call to finish: 10000 payload bytes plus three headers of 8 bytes make
    // 10024.
    Bytes out(64 * 1024);
    FramedBatch batch = frameMessage(message, 0, out);
    EXPECT_TRUE(batch.finished);
    EXPECT_EQ(batch.nextOffset, message.size());

    auto frames = splitFrames(std::span(out).first(batch.bytes));
    ASSERT_EQ(frames.size(), 3u);
    // 10000 = 4096 + 4096 + 1808. The opcode names the message type on the first frame alone, and
    // fin is set on the last alone.
    const struct { Opcode opcode; bool fin; std::size_t size; } want[] = {
        {Opcode::text, false, 4096}, {Opcode::continuation, false, 4096}, {Opcode::continuation, true, 1808}};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& h = frames[i].header;
        EXPECT_EQ(h.opcode, want[i].opcode) << i;
        EXPECT_EQ(h.fin, want[i].fin) << i;
        EXPECT_EQ(h.payloadLength, want[i].size) << i;
        EXPECT_TRUE(h.masked) << i;
        EXPECT_FALSE(h.rsv1 || h.rsv2 || h.rsv3) << i;
        // The joined text is compared with the plain source although the frames are masked, so the
        // splitter has to deliver payloads already unmasked.
        joined += frames[i].payload;
    }
    EXPECT_EQ(joined, patterned(10000));
    EXPECT_NE(frames[0].header.maskKey, frames[1].header.maskKey) << "each frame needs a fresh key";
}

TEST(FrameMessage, ContinuesWhereTheLastBatchEnded) {
    // Room for one full frame per batch: the frames must come out the same as in one batch.
    const OutgoingText message(patterned(10000));
    // The 8 bytes are the header of a full frame: 2 fixed, 2 for the 16-bit length that 4096
    // needs, and 4 for the mask key. One byte less and a full frame would no longer fit.
    Bytes out(kMaxDataFramePayload + 8);
    std::vector<WireFrame> frames;
    std::size_t offset = 0;
    for (bool finished = false; !finished;) {
        FramedBatch batch = frameMessage(message, offset, out);
        // Also guards the loop: a batch that wrote nothing would leave the offset where it was,
        // and the loop might never end.
        ASSERT_GT(batch.bytes, 0u);
        // The next pass overwrites out, so the frames are split and collected before frameMessage
        // is called again.
        for (auto& f : splitFrames(std::span(out).first(batch.bytes))) frames.push_back(std::move(f));
        // The offset is the one thing carried from call to call. A nonzero offset must therefore
        // be enough to make the first frame of a later batch a continuation instead of a new text
        // message.
        offset = batch.nextOffset;
        finished = batch.finished;
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.opcode, Opcode::text);
    EXPECT_EQ(frames[2].header.opcode, Opcode::continuation);
    EXPECT_TRUE(frames[2].header.fin);
    EXPECT_EQ(frames[0].payload + frames[1].payload + frames[2].payload, patterned(10000));
}

TEST(FrameMessage, EdgeSizes) {
    Bytes out(64 * 1024);
    // Sizes on both sides of a frame boundary. An empty message still needs one final frame, 4096
    // must not be followed by an empty frame, 4097 splits into 4096 + 1, and 8192 gives exactly
    // two full frames.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{8192}}) {
        const std::string text = patterned(size);
        const OutgoingText message(text);
        FramedBatch batch = frameMessage(message, 0, out);
        ASSERT_TRUE(batch.finished) << size;
        auto frames = splitFrames(std::span(out).first(batch.bytes));
        // Must stop the test on failure, since front() and back() on an empty vector are
        // undefined.
        ASSERT_EQ(frames.size(), size <= 4096 ? 1u : 2u) << size;
        EXPECT_TRUE(frames.back().header.fin) << size;
        EXPECT_EQ(frames.front().header.opcode, Opcode::text) << size;
        std::string joined;
        for (auto& f : frames) joined += f.payload;
        EXPECT_EQ(joined, text) << size;
    }
}

TEST(Masking, MatchesTheStandardExample) {
    // A masked "Hello" as the protocol's own example shows it.
    FrameHeader h;
    h.masked = true;
    h.maskKey = {0x37, 0xfa, 0x21, 0x3d};
    h.payloadLength = 5;
    // The encoder takes a span of fixed size, so the buffer offers room for the longest header
    // even though this one uses 6 bytes. The resize below trims it to 6 + 5 = 11.
    Bytes frame(kMaxFrameHeaderSize + 5);
    std::size_t n = encodeFrameHeader(h, std::span<std::uint8_t, kMaxFrameHeaderSize>(frame.data(), kMaxFrameHeaderSize));
    const char* hello = "Hello";
    // The payload starts right behind the encoded header, at the offset the encoder returned.
    maskCopy(reinterpret_cast<const std::uint8_t*>(hello), frame.data() + n, 5, h.maskKey);
    frame.resize(n + 5);
    // 0x81 is FIN plus the text opcode, neither of which was set above, so this also pins the
    // defaults of FrameHeader. 0x85 is the mask bit plus length 5. 'H' gives 0x48 ^ 0x37 = 0x7f,
    // and the fifth letter wraps to the first key byte: 'o' gives 0x6f ^ 0x37 = 0x58.
    EXPECT_EQ(frame, (Bytes{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
}

TEST(Masking, EveryLengthAndInPlace) {
    const MaskKey key{0x01, 0x80, 0xff, 0x5a};
    // Running past 32 covers each possible tail length after a block of 4, 8 or 16 bytes, as well
    // as size 0.
    for (std::size_t size = 0; size <= 40; ++size) {
        std::string src = patterned(size);
        std::string dst(size, '\0');
        auto* s = reinterpret_cast<const std::uint8_t*>(src.data());
        auto* d = reinterpret_cast<std::uint8_t*>(dst.data());
        maskCopy(s, d, size, key);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(d[i], s[i] ^ key[i % 4]) << size << " at " << i;
        // Source and destination are the same memory here. XOR with the same key undoes itself, so
        // the text must return.
        maskCopy(d, d, size, key);
        EXPECT_EQ(dst, src) << size;
    }
}

TEST(FrameHeaderCodec, LengthFormsRoundTrip) {
    // size leaves out the 4 key bytes. lengthBytes starts at the second header byte, with the mask
    // bit cleared.
    struct Case { std::uint64_t length; std::size_t size; Bytes lengthBytes; };
    // The values sit on the edges between the three forms: up to 125 in the byte itself, up to
    // 65535 behind the marker 126, and above that in eight bytes behind the marker 127, high byte
    // first.
    const Case cases[] = {
        {0, 2, {0x00}},
        {125, 2, {0x7d}},
        {126, 4, {0x7e, 0x00, 0x7e}},
        {65535, 4, {0x7e, 0xff, 0xff}},
        {65536, 10, {0x7f, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
        {0x7fffffffffffffffULL, 10, {0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        for (bool masked : {false, true}) {
            FrameHeader h;
            // fin and opcode differ from the defaults, so a parser that left them untouched could
            // not pass the round trip.
            h.fin = false;
            h.opcode = Opcode::binary;
            h.masked = masked;
            // Set for the unmasked case too. The expected size then shows that the encoder leaves
            // the key out when masked is false.
            h.maskKey = {1, 2, 3, 4};
            h.payloadLength = c.length;
            Bytes buf(kMaxFrameHeaderSize);
            std::size_t n = encodeFrameHeader(h, std::span<std::uint8_t, kMaxFrameHeaderSize>(buf.data(), kMaxFrameHeaderSize));
            ASSERT_EQ(n, c.size + (masked ? 4 : 0)) << c.length;
            EXPECT_EQ(buf[0], 0x02) << c.length;
            Bytes lengthBytes(buf.begin() + 1, buf.begin() + static_cast<long>(c.size));
            // The mask flag shares this byte with the 7-bit length, so it is removed here and
            // checked on its own below.
            lengthBytes[0] &= 0x7f;
            EXPECT_EQ(lengthBytes, c.lengthBytes) << c.length;
            EXPECT_EQ(buf[1] & 0x80, masked ? 0x80 : 0) << c.length;

            // Every shorter prefix asks for more bytes; the whole header parses back.
            for (std::size_t cut = 0; cut < n; ++cut) ASSERT_EQ(parseFrameHeader(std::span(buf).first(cut), h), 0u);
            FrameHeader back;
            ASSERT_EQ(parseFrameHeader(std::span(buf).first(n), back), n);
            EXPECT_EQ(back.payloadLength, c.length);
            EXPECT_EQ(back.masked, masked);
            EXPECT_EQ(back.fin, false);
            EXPECT_EQ(back.opcode, Opcode::binary);
            // An unmasked header carries no key on the wire, so there is nothing to compare.
            if (masked) {
                EXPECT_EQ(back.maskKey, (MaskKey{1, 2, 3, 4}));
            }
        }
    }
}

TEST(FrameHeaderCodec, TopBitOfA64BitLengthExceedsTheReadLimit) {
    // The eight length bytes spell 2^63 here and 2^63 - 1 in the next value. Both parse as
    // complete headers of 2 + 8 bytes; the limit is a separate question asked afterwards.
    const Bytes tooLong{0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0};
    const Bytes justFits{0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    FrameHeader h;
    ASSERT_EQ(parseFrameHeader(tooLong, h), 10u);
    EXPECT_TRUE(exceedsReadLimit(h));
    ASSERT_EQ(parseFrameHeader(justFits, h), 10u);
    EXPECT_FALSE(exceedsReadLimit(h));
    EXPECT_EQ(readLimitError().text(), "websocket: read limit exceeded");
}

TEST(HeaderViolations, FindingsInTheirOrder) {
    // b0 holds FIN, the three RSV bits and the opcode; b1 holds the mask bit and the 7-bit length.
    // messageOpen means that a fragmented message still awaits its final frame.
    struct Case { std::uint8_t b0, b1; bool messageOpen; std::string want; };
    // An empty string means a legal header; otherwise the findings are joined in a fixed order.
    // For 0x78 0xfe: 0x78 has FIN clear, the RSV bits set and opcode 8, and 0xfe is the mask bit
    // plus 126, which gives six findings.
    const Case cases[] = {
        {0x81, 0x05, false, ""},                         // final text
        {0x01, 0x05, false, ""},                         // first fragment
        {0x00, 0x05, true, ""},                          // continuation of an open message
        {0x89, 0x05, true, ""},                          // ping between fragments
        {0x8a, 0x7d, false, ""},                         // pong of 125 bytes
        {0xc1, 0x05, false, "RSV1 set"},
        {0xa1, 0x05, false, "RSV2 set"},
        {0x91, 0x05, false, "RSV3 set"},
        {0x80, 0x05, false, "continuation after FIN"},
        {0x81, 0x05, true, "data before FIN"},
        {0x82, 0x05, true, "data before FIN"},
        {0x83, 0x05, false, "bad opcode 3"},
        {0x8f, 0x05, false, "bad opcode 15"},
        {0x89, 0x7e, false, "len > 125 for control"},
        {0x08, 0x02, false, "FIN not set on control"},
        {0x81, 0x85, false, "bad MASK"},
        {0xf0, 0x85, false, "RSV1 set, RSV2 set, RSV3 set, continuation after FIN, bad MASK"},
        {0x71, 0x85, true, "RSV1 set, RSV2 set, RSV3 set, data before FIN, bad MASK"},
        {0x57, 0x80, false, "RSV1 set, RSV3 set, bad opcode 7, bad MASK"},
        {0x78, 0xfe, false, "RSV1 set, RSV2 set, RSV3 set, len > 125 for control, FIN not set on control, bad MASK"},
    };
    for (const auto& c : cases) {
        // A 16-bit length, when the frame has one, says 126.
        Bytes bytes{c.b0, c.b1, 0x00, 0x7e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        FrameHeader h;
        // Parsing succeeds even for reserved opcodes and illegal bits. Judging them is left to
        // headerViolations, which needs the parsed header.
        ASSERT_GT(parseFrameHeader(bytes, h), 0u);
        EXPECT_EQ(headerViolations(h, c.messageOpen), c.want) << std::hex << int(c.b0) << " " << int(c.b1);
    }
}

TEST(ClosePayload, ReceivedCodes) {
    struct Case { int code; bool acceptable; };
    // The pairs mark the edges of the accepted ranges, such as 2999 against 3000 and 4999 against
    // 5000, and the gaps inside the 1000s.
    const Case cases[] = {
        {0, false},    {999, false},  {1000, true},  {1001, true},  {1002, true},  {1003, true},
        {1004, false}, {1005, false}, {1006, false}, {1007, true},  {1011, true},  {1013, true},
        {1014, false}, {1015, false}, {2999, false}, {3000, true},  {4999, true},  {5000, false},
        {65535, false},
    };
    for (const auto& c : cases) {
        // The code travels high byte first: 1000 is 0x03e8, sent as 0x03 and 0xe8.
        std::string payload{static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xff)};
        payload += "why";
        auto got = parseClosePayload(payload);
        if (c.acceptable) {
            ASSERT_TRUE(got.ok()) << c.code;
            EXPECT_EQ(got->code, c.code);
            EXPECT_EQ(got->reason, "why");
        } else {
            ASSERT_FALSE(got.ok()) << c.code;
            EXPECT_EQ(got.error().text(), "bad close code " + std::to_string(c.code));
        }
    }
}

TEST(ClosePayload, ShortPayloadMeansNoStatusAndTheReasonMustBeUtf8) {
    // Zero or one byte cannot hold a code. That is no error: the result reports 1005 with an empty
    // reason.
    for (std::string payload : {std::string(), std::string("\x03")}) {
        auto got = parseClosePayload(payload);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->code, 1005);
        EXPECT_EQ(got->reason, "");
    }
    // The literal is split because a hex escape would otherwise take the following 'a' as another
    // digit. The code is a valid 1000, and 0xff cannot occur in UTF-8, so only the reason is at
    // fault.
    auto bad = parseClosePayload(std::string("\x03\xe8" "a\xff", 4));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid utf8 payload in close frame");
    // The code is judged before the reason.
    bad = parseClosePayload(std::string("\x03\xec\xff", 3));
    // 0x03ec is 1004, and the reason is invalid as well, yet only the code is reported.
    EXPECT_EQ(bad.error().text(), "bad close code 1004");
}

TEST(ClosePayload, SentPayloadFitsAControlFrame) {
    EXPECT_EQ(closePayload(1000, ""), std::string("\x03\xe8", 2));
    // The reverse of parsing: 1005 stands for the absence of a code, so nothing is written.
    EXPECT_EQ(closePayload(1005, ""), "");
    EXPECT_EQ(closePayload(1002, "bad MASK"), std::string("\x03\xea" "bad MASK", 10));
    std::string longReason = patterned(200);
    std::string cut = closePayload(1002, longReason);
    // A control frame holds at most 125 payload bytes. The code takes 2, which leaves 123 for the
    // reason; a reason of exactly 123 is kept whole.
    EXPECT_EQ(cut.size(), 125u);
    EXPECT_EQ(cut.substr(2), longReason.substr(0, 123));
    EXPECT_EQ(closePayload(1002, patterned(123)).size(), 125u);
}

TEST(CloseErrorText, NamesAndReasons) {
    struct Case { int code; std::string reason, want; };
    // A code with a known name shows it in parentheses, while 1012 and 4000 appear as bare
    // numbers. The colon and reason follow only when the reason is not empty.
    const Case cases[] = {
        {1000, "bye", "websocket: close 1000 (normal): bye"},
        {1000, "", "websocket: close 1000 (normal)"},
        {1001, "", "websocket: close 1001 (going away)"},
        {1002, "", "websocket: close 1002 (protocol error)"},
        {1003, "", "websocket: close 1003 (unsupported data)"},
        {1005, "", "websocket: close 1005 (no status)"},
        {1006, "unexpected EOF", "websocket: close 1006 (abnormal closure): unexpected EOF"},
        {1007, "", "websocket: close 1007 (invalid payload data)"},
        {1008, "", "websocket: close 1008 (policy violation)"},
        {1009, "", "websocket: close 1009 (message too big)"},
        {1010, "", "websocket: close 1010 (mandatory extension missing)"},
        {1011, "", "websocket: close 1011 (internal server error)"},
        {1012, "restart", "websocket: close 1012: restart"},
        {1015, "", "websocket: close 1015 (TLS handshake error)"},
        {4000, "", "websocket: close 4000"},
    };
    for (const auto& c : cases) EXPECT_EQ(closeErrorText(c.code, c.reason), c.want);
}

TEST(ControlFrame, MaskedWithTheWholePayload) {
    auto frames = splitFrames(controlFrame(Opcode::pong, "p"));
    // One frame exactly: the returned bytes hold header and payload together and need no further
    // batch.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.opcode, Opcode::pong);
    EXPECT_TRUE(frames[0].header.fin);
    EXPECT_TRUE(frames[0].header.masked);
    EXPECT_EQ(frames[0].payload, "p");
}

}  // namespace
}  // namespace qv::ws
