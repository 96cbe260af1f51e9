// A client WebSocket connection of the relay link over an established byte
// stream: the opening handshake, whole text messages out, whole data messages
// in, the replies to the server's pings and close frames, and the closing of
// the network connection.
//
// Everything runs on the event loop's thread. Completion callbacks are never
// called from inside the call that started the operation, so a callback may
// start the next operation or drop the last reference to the connection.
#pragma once

#include "internal/errors/error.h"
#include "internal/loop/byte_stream.h"
#include "internal/ws/frame.h"
#include "internal/ws/handshake.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ws {

class Connection : public std::enable_shared_from_this<Connection> {
    struct Private {};
    struct ControlReply;

public:
    using OpenDone = std::function<void(Result<std::shared_ptr<Connection>>)>;
    using ReadDone = std::function<void(Result<std::string>)>;
    using WriteDone = std::function<void(Status)>;

    // Sends the upgrade request for requestUri (host as the URL writes it) over
    // stream and checks the answer; done gets the open connection, or the error:
    // "websocket: bad handshake" (protocol) for an answer that is not a valid
    // upgrade, "unexpected EOF" (endOfStream) when the stream ends first, any
    // other stream error as it is. The returned connection is only for close(), which cancels the
    // handshake (done then reports the error it caused). On failure the stream
    // is closed.
    static std::shared_ptr<Connection> open(std::unique_ptr<loop::ByteStream> stream, std::string_view host,
                                            std::string_view requestUri, std::string_view userAgent, OpenDone done);

    Connection(Private, std::unique_ptr<loop::ByteStream> stream);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Writes message as one text message, in masked frames of at most
    // kMaxDataFramePayload bytes, each produced as the stream takes the
    // frames before it. Messages given while others are being written
    // wait their turn; the replies to the server's pings and close frames may
    // fall between their frames. The first write failure sticks: it is the
    // result of every later write. After this side has sent a close frame
    // every write fails with "websocket: close sent"; after close(), with
    // "websocket: connection closed" (unless an earlier failure stuck); both
    // are of the kind closed.
    void writeText(OutgoingText message, WriteDone done);
    void writeText(std::string message, WriteDone done) {
        writeText(OutgoingText(std::move(message)), std::move(done));
    }

    // Reads the next whole data message, text or binary, answering pings and
    // close frames on the way. One read at a time. Fails with the close error
    // (endOfStream) after a close frame (having answered it), with
    // "websocket: " and the findings (protocol) on a protocol violation (having
    // sent a 1002 close frame), with "websocket: close 1006 (abnormal
    // closure): unexpected EOF" (endOfStream) when the stream ends without a
    // close frame, or with the stream's error. A failed read fails every later
    // read the same way.
    void readMessage(ReadDone done);

    // How a data message's payload bytes join the message as they arrive:
    // gather(message, bytes) appends them in whatever form the reader of the
    // messages wants. Without one, they are appended as they are.
    using Gather = std::function<void(std::string& message, std::string_view bytes)>;
    void gatherWith(Gather gather) { gather_ = std::move(gather); }

    // Closes the network connection, without a close frame. Operations still
    // pending complete with an error. Idempotent.
    void close();

private:
    struct Outgoing {
        OutgoingText message;
        std::size_t offset = 0;
        bool framed = false;  // its last frame is in the batch being written
        WriteDone done;
    };
    enum class ReadStage { header, payload, awaitingReply };

    void startHandshake(std::string_view host, std::string_view requestUri, std::string_view userAgent,
                        OpenDone done);
    void readHandshakeAnswer(std::shared_ptr<HandshakeAnswer> answer, OpenDone done);
    void failOpen(const Error& error, OpenDone done);

    void advanceRead();
    void readMore();
    void onFrameHeader();
    void onControlFrame();
    void protocolViolation(const std::string& findings);
    void deliverMessage();
    void failRead(Error error);

    void sendControlReply(std::string frame, bool isClose, std::optional<Error> thenFail);
    void finishControlReply(const std::shared_ptr<ControlReply>& reply);
    void pumpWrites();
    void writeNextBatch();
    void stickWriteError(const Error& error);

    std::unique_ptr<loop::ByteStream> stream_;
    bool closed_ = false;

    // Reading.
    std::vector<std::uint8_t> readBuffer_;
    std::size_t readPos_ = 0;  // bytes before it are consumed
    std::size_t readEnd_ = 0;  // bytes after it are not filled yet
    ReadStage stage_ = ReadStage::header;
    FrameHeader frame_;
    std::uint64_t payloadLeft_ = 0;
    bool messageOpen_ = false;
    std::string message_;
    Gather gather_;
    std::string controlPayload_;
    ReadDone readDone_;
    bool insideReadMessage_ = false;
    std::optional<Error> readError_;
    // What the read does once the control reply it waits for is written or
    // dropped: fail with this error, or (when empty) go on reading.
    std::optional<Error> failAfterReply_;

    // Writing: one stream write at a time (the write slot), a control reply
    // before the next batch of data frames.
    bool slotBusy_ = false;
    std::shared_ptr<ControlReply> pendingReply_;
    std::deque<Outgoing> outgoing_;
    std::vector<std::uint8_t> batch_;
    std::optional<Error> writeError_;
};

}  // namespace qv::ws
