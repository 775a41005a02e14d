#pragma once
// A value or the text of what went wrong. Failures travel as values between modules;
// the text is what a command answers to the page.
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Taking the value of a failure is a programming error: abort, as every fatal stop does.
    T& value() & { check(); return std::get<0>(v_); }
    const T& value() const& { check(); return std::get<0>(v_); }
    T&& value() && { check(); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        if (ok()) std::abort();
        return std::get<1>(v_).text;
    }
    Error take_error() const { return Error{error()}; }

private:
    void check() const {
        if (!ok()) std::abort();
    }
    std::variant<T, Error> v_;
};

// For operations that give nothing back but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status success() { return Unit{}; }
