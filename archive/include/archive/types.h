// What every part of the archive component hands its callers: a failure as a value, a value or the failure that
// kept it from being made, a member's name as data, and the cancellation a caller can ask for from any thread.
// Every call of the component reports its failure this way; none throws, none ends the process, and none leaves
// its cause in errno.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace archive {

// A member's name as its record stores it, and the flag that says how zipfile reads it: UTF-8, else code page 437.
struct MemberName {
  std::string bytes;
  bool utf8 = false;
};

// Why a step did not do what it was asked. What a user reads is `before`, then the member's name when the failure
// is about one (rendered by the caller as zipfile prints it, e.g. 'notes.txt'), then `after`. The name is data,
// carried whole: no text of an archive's ever becomes part of a format.
struct Failure {
  enum class Kind {
    // What zipfile raises for the archive's contents: its BadZipFile (not_a_zip, damaged, bad_crc, too_large);
    // unsupported, its NotImplementedError (a method without a decoder, flag bit 5 or 6); encrypted, its
    // RuntimeError for a member that needs a password; undecodable_name, its UnicodeDecodeError for a name flagged
    // UTF-8 that is not (`before` holds Python's words, `member` the bytes, which a strict UTF-8 decoder refuses
    // with those words).
    not_a_zip,
    damaged,
    bad_crc,
    too_large,
    unsupported,
    encrypted,
    undecodable_name,
    // A call of the system failed (OSError): error_number says why.
    io,
    cancelled,
    internal,
    // The job file's refusals (job_file.h): the conversion must not go on, and nothing was changed on disk
    // but what each one says.
    busy,              // another conversion holds the job archive
    not_regular,       // the path names a folder, a device, a FIFO ...
    write_protected,   // a read-only file, or another user's
    folder_write_protected,  // no file can be made beside the job archive for want of the right to
    in_use,            // another program has the file open for writing
    changed,           // the path named another file, or the file changed, each time it was looked at
    rights_not_kept,   // the temporary archive cannot be given the job archive's access rights
    not_put_back,      // another program's file came out of the exchange and could not go back
    conversion_apart,  // the job archive is under its backup name, the conversion under the temporary name
  };
  Kind kind = Kind::internal;
  std::string before;
  std::optional<MemberName> member;
  std::string after;
  int error_number = 0;  // for io: the POSIX error number (ENOSPC for a full disk, ENOMEM ...)
};

const char* kind_name(Failure::Kind kind);

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return held_.index() == 0; }
  // Only after ok() said false.
  const Failure& failure() const { return std::get<1>(held_); }
  // Only after ok() said true.
  T& value() { return std::get<0>(held_); }
  const T& value() const { return std::get<0>(held_); }

 private:
  std::variant<T, Failure> held_;
};

// A step that makes nothing: done, or the failure that stopped it. A default one is done.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  bool failed() const { return failure_.has_value(); }
  // Only after ok() said false.
  const Failure& failure() const { return *failure_; }
  Failure& failure() { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// Asked of a copy from any thread; the copy and its checks look at least once per buffer and stop.
class Cancellation {
 public:
  Cancellation() = default;
  // Cancelled by its own cancel(), and as soon as `outer` is.
  explicit Cancellation(const Cancellation* outer) : outer_(outer) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const {
    return cancelled_.load(std::memory_order_relaxed) || (outer_ != nullptr && outer_->cancelled());
  }

 private:
  std::atomic<bool> cancelled_{false};
  const Cancellation* outer_ = nullptr;
};

}  // namespace archive
