// Errors as values. An Error carries the text the user sees, a kind for code
// that must tell failures apart, and, when it wraps a lower error behind a
// prefix, that lower error as its cause; nothing is thrown across room
// boundaries. Code branches on kind(), never on the text: the text is for
// people and stays exactly as it is worded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qv {

class Error {
public:
    // What went wrong, as far as a caller may act on it. The error that first
    // sees the failure names its kind; the layers above inherit it.
    enum class Kind {
        other,        // anything below, or a failure no caller tells apart
        endOfStream,  // the peer ended the stream: at a boundary ("EOF", a
                      // WebSocket close frame) or inside a unit ("unexpected
                      // EOF", an abnormal closure)
        closed,       // this side closed the connection, or sent its close frame
        timeout,      // a time limit ran out
        protocol,     // the peer broke the protocol (a malformed handshake,
                      // frame or HTTP answer)
    };

    explicit Error(std::string text, Kind kind = Kind::other) : text_(std::move(text)), kind_(kind) {}

    // The text of the result is prefix followed by the cause's text; the cause stays
    // reachable through cause(). The result is of the cause's kind, unless the
    // wrapper knows better and names its own (a well-formed text that breaks
    // the protocol of the layer that read it, say).
    static Error wrap(std::string_view prefix, Error cause);
    static Error wrap(std::string_view prefix, Error cause, Kind kind);

    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain (this one when nothing is wrapped).
    const Error& root() const;

private:
    std::string text_;
    Kind kind_;
    std::shared_ptr<const Error> cause_;
};

// Either a value or the error that kept it from being made.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// The result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

// The peer ended the stream where a unit of it could end: "EOF".
inline Error endOfStream() { return Error("EOF", Error::Kind::endOfStream); }
// The peer ended the stream inside a unit (an answer, a message, a body):
// "unexpected EOF".
inline Error unexpectedEndOfStream() { return Error("unexpected EOF", Error::Kind::endOfStream); }

}  // namespace qv
