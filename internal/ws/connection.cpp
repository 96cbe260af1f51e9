#include "internal/ws/connection.h"

#include "internal/loop/loop.h"
#include "internal/platform/platform.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace qv::ws {
namespace {

// Bytes asked of the stream per read; frames and messages of any size pass
// through it.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Data frames are written up to this many at a time, so that a control reply
// waits at most for one such batch.
constexpr std::size_t kFramesPerWrite = 16;
// A frame announcing more than this is given room as its bytes arrive.
constexpr std::uint64_t kMaxPayloadReservation = 64 * 1024 * 1024;
// A pong or close reply that cannot be written in this time is dropped.
constexpr auto kControlReplyLimit = std::chrono::seconds(1);

std::span<const std::uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Error closedError() { return Error("websocket: connection closed", Error::Kind::closed); }
Error closeSentError() { return Error("websocket: close sent", Error::Kind::closed); }

bool isEndOfStream(const Error& error) { return error.kind() == Error::Kind::endOfStream; }

}  // namespace

struct Connection::ControlReply {
    explicit ControlReply(std::string bytes, bool close)
        : frame(std::move(bytes)), isClose(close), deadline(loop::context(), kControlReplyLimit) {}

    std::string frame;
    bool isClose;
    asio::steady_timer deadline;
    bool finished = false;  // written, failed or dropped: the read has gone on
};

Connection::Connection(Private, std::unique_ptr<loop::ByteStream> stream)
    : stream_(std::move(stream)), readBuffer_(kReadBufferSize), batch_(kFramesPerWrite * (kMaxDataFramePayload + 8)) {}

std::shared_ptr<Connection> Connection::open(std::unique_ptr<loop::ByteStream> stream, std::string_view host,
                                             std::string_view requestUri, std::string_view userAgent,
                                             OpenDone done) {
    auto conn = std::make_shared<Connection>(Private{}, std::move(stream));
    conn->startHandshake(host, requestUri, userAgent, std::move(done));
    return conn;
}

// ---- Opening handshake ----

void Connection::startHandshake(std::string_view host, std::string_view requestUri, std::string_view userAgent,
                                OpenDone done) {
    std::string key = newHandshakeKey();
    auto answer = std::make_shared<HandshakeAnswer>(key);
    auto request = std::make_shared<std::string>(handshakeRequest(host, requestUri, userAgent, key));
    stream_->writeAll(asBytes(*request), [self = shared_from_this(), request, answer,
                                          done = std::move(done)](Status written) mutable {
        if (!written) return self->failOpen(written.error(), std::move(done));
        self->readHandshakeAnswer(std::move(answer), std::move(done));
    });
}

void Connection::readHandshakeAnswer(std::shared_ptr<HandshakeAnswer> answer, OpenDone done) {
    if (closed_) return failOpen(closedError(), std::move(done));
    stream_->readSome(readBuffer_, [self = shared_from_this(), answer,
                                    done = std::move(done)](Result<std::size_t> got) mutable {
        if (!got) {
            return self->failOpen(
                isEndOfStream(got.error()) ? unexpectedEndOfStream() : got.error(),
                std::move(done));
        }
        std::string_view bytes(reinterpret_cast<const char*>(self->readBuffer_.data()), *got);
        Result<std::size_t> used = answer->feed(bytes);
        if (!used) return self->failOpen(used.error(), std::move(done));
        if (!answer->accepted()) return self->readHandshakeAnswer(std::move(answer), std::move(done));
        // Whatever followed the head is the start of the first frames.
        self->readPos_ = *used;
        self->readEnd_ = *got;
        loop::later([self, done = std::move(done)] { done(self); });
    });
}

void Connection::failOpen(const Error& error, OpenDone done) {
    close();
    loop::later([error, done = std::move(done)] { done(error); });
}

// ---- Reading ----

void Connection::readMessage(ReadDone done) {
    if (!readError_ && closed_) readError_ = closedError();
    if (readError_) {
        loop::later([error = *readError_, done = std::move(done)] { done(error); });
        return;
    }
    readDone_ = std::move(done);
    message_.clear();
    insideReadMessage_ = true;
    advanceRead();
    insideReadMessage_ = false;
}

// Works through the buffered bytes until the message is whole, more bytes are
// needed, or a control reply must be written first.
void Connection::advanceRead() {
    for (;;) {
        if (stage_ == ReadStage::header) {
            std::size_t n = parseFrameHeader(std::span(readBuffer_).subspan(readPos_, readEnd_ - readPos_), frame_);
            if (n == 0) return readMore();
            readPos_ += n;
            onFrameHeader();
            if (stage_ != ReadStage::payload) return;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, readEnd_ - readPos_));
        bool control = isControl(frame_.opcode);
        const std::string_view payload(reinterpret_cast<const char*>(readBuffer_.data() + readPos_), take);
        if (control) {
            controlPayload_.append(payload);
        } else if (gather_) {
            gather_(message_, payload);
        } else {
            message_.append(payload);
        }
        readPos_ += take;
        payloadLeft_ -= take;
        if (payloadLeft_ > 0) return readMore();
        stage_ = ReadStage::header;
        if (control) {
            onControlFrame();
            if (stage_ == ReadStage::awaitingReply || !readDone_) return;
        } else if (frame_.fin) {
            return deliverMessage();
        }
    }
}

void Connection::onFrameHeader() {
    if (std::string findings = headerViolations(frame_, messageOpen_); !findings.empty()) {
        return protocolViolation(findings);
    }
    if (exceedsReadLimit(frame_)) return failRead(readLimitError());
    payloadLeft_ = frame_.payloadLength;
    stage_ = ReadStage::payload;
    if (isControl(frame_.opcode)) {
        controlPayload_.clear();
        return;
    }
    messageOpen_ = !frame_.fin;
    // Room for the whole frame at once, so that a large message is not copied
    // over and over as it grows; a frame that announces more than is
    // plausible gets room as its bytes come.
    std::size_t want = message_.size() + static_cast<std::size_t>(std::min(payloadLeft_, kMaxPayloadReservation));
    if (want > message_.capacity()) {
        message_.reserve(std::max(want, 2 * message_.capacity()));
        platform::preferHugePages(message_.data(), message_.capacity());
    }
}

void Connection::onControlFrame() {
    switch (frame_.opcode) {
        case Opcode::ping:
            // The pong could not be written: the connection is unusable.
            if (writeError_) return failRead(*writeError_);
            return sendControlReply(controlFrame(Opcode::pong, controlPayload_), false, std::nullopt);
        case Opcode::close: {
            Result<CloseFrame> closing = parseClosePayload(controlPayload_);
            if (!closing) return protocolViolation(closing.error().text());
            return sendControlReply(controlFrame(Opcode::close, closePayload(closing->code, "")), true,
                                    Error(closeErrorText(closing->code, closing->reason), Error::Kind::endOfStream));
        }
        default:  // a pong needs nothing
            return;
    }
}

void Connection::protocolViolation(const std::string& findings) {
    sendControlReply(controlFrame(Opcode::close, closePayload(kCloseProtocolError, findings)), true,
                     Error("websocket: " + findings, Error::Kind::protocol));
}

void Connection::readMore() {
    if (closed_) return failRead(closedError());
    if (readPos_ == readEnd_) {
        readPos_ = readEnd_ = 0;
    } else if (readPos_ > 0) {
        // Only the start of a frame header is left: move it to the front.
        std::memmove(readBuffer_.data(), readBuffer_.data() + readPos_, readEnd_ - readPos_);
        readEnd_ -= readPos_;
        readPos_ = 0;
    }
    stream_->readSome(std::span(readBuffer_).subspan(readEnd_), [self = shared_from_this()](Result<std::size_t> got) {
        if (!got) {
            const Error& error = got.error();
            return self->failRead(isEndOfStream(error) ? Error(closeErrorText(kCloseAbnormal, unexpectedEndOfStream().text()),
                                                               Error::Kind::endOfStream)
                                                       : error);
        }
        self->readEnd_ += *got;
        self->advanceRead();
    });
}

// A message completed by bytes that were already buffered when readMessage
// was called waits for that call to return; one completed by a read is handed
// over at once, which spares the loop a round through its queue per message.
void Connection::deliverMessage() {
    ReadDone done = std::move(readDone_);
    readDone_ = nullptr;
    std::string message = std::exchange(message_, std::string());
    if (insideReadMessage_) {
        loop::later([message = std::move(message), done = std::move(done)]() mutable { done(std::move(message)); });
        return;
    }
    done(std::move(message));
}

void Connection::failRead(Error error) {
    readError_ = error;
    stage_ = ReadStage::header;
    if (!readDone_) return;
    loop::later([error = std::move(error), done = std::move(readDone_)] { done(error); });
    readDone_ = nullptr;
}

// ---- Writing ----

void Connection::writeText(OutgoingText message, WriteDone done) {
    if (writeError_) {
        loop::later([error = *writeError_, done = std::move(done)] { done(error); });
        return;
    }
    outgoing_.push_back(Outgoing{std::move(message), 0, false, std::move(done)});
    pumpWrites();
}

// The read waits for its control reply: it goes on (or fails, after a close
// frame) once the reply is written, has failed, or has been dropped because
// the write slot did not come free in time.
void Connection::sendControlReply(std::string frame, bool isClose, std::optional<Error> thenFail) {
    auto reply = std::make_shared<ControlReply>(std::move(frame), isClose);
    stage_ = ReadStage::awaitingReply;
    failAfterReply_ = std::move(thenFail);
    pendingReply_ = reply;
    reply->deadline.async_wait([self = shared_from_this(), reply](const asio::error_code& ec) {
        if (!ec) self->finishControlReply(reply);
    });
    pumpWrites();
}

void Connection::finishControlReply(const std::shared_ptr<ControlReply>& reply) {
    if (reply->finished) return;
    reply->finished = true;
    reply->deadline.cancel();
    if (pendingReply_ == reply) pendingReply_.reset();
    stage_ = ReadStage::header;
    if (failAfterReply_) {
        Error error = std::move(*failAfterReply_);
        failAfterReply_.reset();
        return failRead(std::move(error));
    }
    advanceRead();
}

void Connection::pumpWrites() {
    while (!slotBusy_) {
        if (pendingReply_) {
            auto reply = std::move(pendingReply_);
            pendingReply_.reset();
            // A connection whose writes fail takes no reply. The read goes on
            // later: it may be the one that asked for the reply just now.
            if (writeError_) {
                loop::later([self = shared_from_this(), reply] { self->finishControlReply(reply); });
                continue;
            }
            slotBusy_ = true;
            stream_->writeAll(asBytes(reply->frame), [self = shared_from_this(), reply](Status written) {
                self->slotBusy_ = false;
                if (!written) self->stickWriteError(written.error());
                else if (reply->isClose) self->stickWriteError(closeSentError());
                self->finishControlReply(reply);
                self->pumpWrites();
            });
            return;
        }
        if (outgoing_.empty()) return;
        if (writeError_) {
            loop::later([error = *writeError_, done = std::move(outgoing_.front().done)] { done(error); });
            outgoing_.pop_front();
            continue;
        }
        return writeNextBatch();
    }
}

// Frames as many queued messages as the batch holds, so that a burst of small
// messages leaves in one stream write; the last one may be cut short and go on
// in the next batch.
void Connection::writeNextBatch() {
    std::size_t used = 0;
    for (Outgoing& out : outgoing_) {
        if (batch_.size() - used < kMaxDataFramePayload + kMaxFrameHeaderSize) break;
        FramedBatch framed = frameMessage(out.message, out.offset, std::span(batch_).subspan(used));
        used += framed.bytes;
        out.offset = framed.nextOffset;
        out.framed = framed.finished;
        if (!out.framed) break;
    }
    slotBusy_ = true;
    stream_->writeAll(std::span(batch_).first(used), [self = shared_from_this()](Status written) {
        self->slotBusy_ = false;
        if (!written) self->stickWriteError(written.error());
        auto& queue = self->outgoing_;
        // A failed write fails the message it cut short as well.
        while (!queue.empty() && (queue.front().framed || !written)) {
            loop::later([written, done = std::move(queue.front().done)] { done(written); });
            bool wasFramed = queue.front().framed;
            queue.pop_front();
            if (!wasFramed) break;
        }
        self->pumpWrites();
    });
}

void Connection::stickWriteError(const Error& error) {
    if (!writeError_) writeError_ = error;
}

// ---- Closing ----

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    stickWriteError(closedError());
    stream_->close();
}

}  // namespace qv::ws
