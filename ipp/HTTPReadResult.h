#pragma once

#include <cassert>
#include <optional>
#include <utility>

namespace pavlune {

// The outcome of one reading step of HTTPRequestReader or BodyReader:
// - a value;
// - needsMore(): the buffered bytes do not suffice; feed the reader one more receive (or tell it
//   that the peer finished sending) and repeat the same call;
// - isEnd(): nothing more will come (no further request on the connection, or the body is done).
// Once the reader knows that the peer finished sending, a step never asks for more: it ends or
// throws HTTPError::connectionClosed.
template <class T>
class HTTPReadResult {
public:
    // Implicit, so that a step can simply return its value.
    HTTPReadResult(T value) : state_(State::value), value_(std::move(value)) {}
    static HTTPReadResult needMore() { return HTTPReadResult(State::needMore); }
    static HTTPReadResult end() { return HTTPReadResult(State::end); }

    bool hasValue() const noexcept { return state_ == State::value; }
    bool needsMore() const noexcept { return state_ == State::needMore; }
    bool isEnd() const noexcept { return state_ == State::end; }

    T& value() & {
        assert(hasValue());
        return *value_;
    }
    const T& value() const& {
        assert(hasValue());
        return *value_;
    }
    T&& value() && {
        assert(hasValue());
        return std::move(*value_);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    enum class State { value, needMore, end };
    explicit HTTPReadResult(State state) : state_(state) {}

    State state_;
    std::optional<T> value_;
};

}  // namespace pavlune
