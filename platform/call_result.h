// What a call of this layer hands back: done, or made a value, or the
// system's error. The error is the POSIX error number (ENOENT, ENOSPC ...),
// as errno holds it; on Windows the system's error mapped to the nearest one
// (system_error.h). errno itself is read here and nowhere above this layer.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  int number = 0;
};

// A call that makes nothing: done, or the error it failed with.
class [[nodiscard]] Done {
 public:
  Done() = default;
  Done(Error error) : error_(error) {}

  bool ok() const { return !error_.has_value(); }
  bool failed() const { return error_.has_value(); }
  // Only after ok() said false.
  int error() const { return error_->number; }

 private:
  std::optional<Error> error_;
};

// A call that makes a value: the value, or the error it failed with.
template <typename T>
class [[nodiscard]] Made {
 public:
  Made(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Made(Error error) : held_(std::in_place_index<1>, error) {}

  bool ok() const { return held_.index() == 0; }
  // Only after ok() said true.
  const T& value() const { return std::get<0>(held_); }
  // Only after ok() said false.
  int error() const { return std::get<1>(held_).number; }

 private:
  std::variant<T, Error> held_;
};

// The error the last failed call of the C library left in errno (EIO where
// it left none, as a short write may).
Error last_error();

}  // namespace platform
