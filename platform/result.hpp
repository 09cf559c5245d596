// A small result type: a value or an error text. Errors cross module
// boundaries as values, never as exceptions.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace bm {

// An error carries only its text.
struct Error {
  std::string message;
};

// Builds an error result: `return fail("bad thing");`
inline Error fail(std::string message) { return Error{std::move(message)}; }

// Holds either a value (variant index 0) or an Error (index 1). The implicit constructors let a
// function return a plain T or fail(...) directly.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The assert checks only in debug builds; without it, std::get throws bad_variant_access on an
  // error.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // Called on an rvalue Result, this moves the value out, as in std::move(key).value().
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Call this only after ok() has returned false.
  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

// The Status form: a default-constructed object is a success, and an empty optional means ok.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *e_;
  }
  const std::string& message() const { return error().message; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace bm
