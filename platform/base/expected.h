#pragma once
// A small result type for the platform layer: a value or an Error. The toolchain's C++20
// library has no std::expected; this keeps the same spelling for what we use of it.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kv {

// code: an errno value for system failures, or a code the module documents in its header.
struct Error {
    int code = 0;
    std::string message;
};

template <class E>
struct Unexpected {
    E error;
};

inline Unexpected<Error> fail(int code, std::string message = {})
{
    return {Error{code, std::move(message)}};
}

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected<Error> e) : m_v(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const { return m_v.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(m_v); }
    const T& value() const& { assert(has_value()); return std::get<0>(m_v); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const { return has_value() ? std::get<0>(m_v) : T(std::forward<U>(fallback)); }

    const Error& error() const { assert(!has_value()); return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected<Error> e) : m_error(std::move(e.error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { assert(m_failed); return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Expected<void>;

} // namespace kv
