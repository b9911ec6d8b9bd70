// Filling a Failure in one statement, so that a function's failure exit stays one line.
#pragma once

#include <archive/archive.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace archive {

inline bool fail(Failure& failure, Failure::Kind kind, std::string message, std::ptrdiff_t member = -1) {
  failure.kind = kind;
  failure.message = std::move(message);
  failure.member = member;
  failure.error_number = 0;
  return false;
}

// An io failure from the errno the failing call left.
inline bool fail_io(Failure& failure, const char* what, int error_number) {
  fail(failure, Failure::Kind::io, std::string(what) + ": " + std::strerror(error_number));
  failure.error_number = error_number;
  return false;
}

}  // namespace archive
