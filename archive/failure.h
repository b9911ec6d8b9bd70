// Making a Failure in one expression, so that a function's failure exit stays one line, and turning whatever a
// call throws into one, so that nothing leaves the library (or a thread of it) as an exception.
#pragma once

#include <archive/member.h>

#include <string>
#include <utility>

namespace archive {

inline Failure fail(Failure::Kind kind, std::string text) {
  Failure failure;
  failure.kind = kind;
  failure.before = std::move(text);
  return failure;
}

// A failure about one member: `before`, the member's name, `after`.
inline Failure fail(Failure::Kind kind, std::string before, MemberName name, std::string after = {}) {
  Failure failure = fail(kind, std::move(before));
  failure.member = std::move(name);
  failure.after = std::move(after);
  return failure;
}

inline Failure damaged(std::string text) { return fail(Failure::Kind::damaged, std::move(text)); }

inline Failure damaged(std::string before, const Member& member, std::string after = {}) {
  return fail(Failure::Kind::damaged, std::move(before), member.failure_name(), std::move(after));
}

// An io failure with the system's error number (EIO for 0, as a short read leaves it).
Failure fail_io(const char* what, int error_number);

inline Failure read_failure(int error_number) { return fail_io("Could not read the job archive", error_number); }

inline Failure cancelled() { return fail(Failure::Kind::cancelled, "Cancelled"); }

// The failure for the exception being handled: bad_alloc as ENOMEM, a system_error by its code, anything else as
// Kind::internal with its text. Call inside a catch block only.
Failure failure_of_current_exception();

// step(), its exceptions turned into its failure.
template <typename Step>
auto guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (...) {
    return failure_of_current_exception();
  }
}

}  // namespace archive
