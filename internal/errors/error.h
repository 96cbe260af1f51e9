// Errors as values. An Error carries the text the user sees and, when it wraps a
// lower error behind a prefix, that lower error as its cause; nothing is thrown
// across room boundaries.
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
    explicit Error(std::string text) : text_(std::move(text)) {}

    // The text of the result is prefix followed by the cause's text; the cause stays
    // reachable through cause().
    static Error wrap(std::string_view prefix, Error cause);

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain (this one when nothing is wrapped).
    const Error& root() const;

private:
    std::string text_;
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

}  // namespace qv
