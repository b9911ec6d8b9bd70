// Worker threads that check copied members' content (CRC-32, size) while the copy goes on, and keep the CRC-32 of
// each member's stored bytes as they read them, for the check of what was written. Each worker reads its member's
// compressed bytes through its own fixed buffers, so memory does not grow with member sizes. Nothing a
// check throws leaves its thread: it becomes that member's failure. Where no thread can be started, each member
// is checked on the calling thread as it is handed over.
#pragma once

#include <archive/reader.h>

#include "content_stream.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace archive {

class Verifier {
 public:
  // The checks stop at their next buffer once `cancellation` is cancelled, or once the Verifier is destroyed.
  Verifier(const Archive& source, const Cancellation& cancellation, unsigned workers);
  ~Verifier();  // stops and joins the workers
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  static unsigned default_workers();

  // Checks the member: queued for a worker, or at once when there is none.
  void check(std::size_t index);
  // Only takes the CRC-32 of the member's stored data, for one whose content cannot be checked.
  void checksum(std::size_t index);
  // Whether some member failed already (the copy may stop early).
  bool failed();
  // Waits for every queued member, calling `meanwhile` (if any) every few tens of milliseconds; the failure of the
  // lowest failing index, if any.
  Result<void> wait(const std::function<void()>& meanwhile = {});
  // The stored bytes (local header to the end of the data) of the members whose check has ended; read from any
  // thread.
  std::uint64_t checked_bytes() const { return checked_bytes_.load(std::memory_order_relaxed); }
  // After a wait that succeeded: per member, the CRC-32 of its stored data as its check read it (0 for the members
  // that were not handed over).
  std::vector<std::uint32_t> take_stored_crcs() { return std::move(stored_crcs_); }

 private:
  struct Task {
    std::size_t index = 0;
    bool content = true;  // false: the stored bytes' CRC-32 only
  };

  void start(unsigned workers);
  void hand_over(Task task);
  void work();
  void serve();
  Result<void> check_one(ContentStream& stream, Task task);
  void record(std::size_t index, Result<void> status);
  void stop();

  const Archive& source_;
  Cancellation stopped_;  // cancelled with the copy's, or when the checks are abandoned
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<Task> queue_;
  std::vector<std::uint32_t> stored_crcs_;  // each written by the one check of its member
  std::size_t busy_ = 0;
  unsigned running_ = 0;  // workers that are serving the queue
  bool stopping_ = false;
  std::atomic<std::uint64_t> checked_bytes_{0};
  std::size_t first_failed_ = 0;
  Result<void> first_failure_;
  std::vector<std::thread> threads_;
  std::unique_ptr<ContentStream> own_stream_;  // for the checks on the calling thread
};

}  // namespace archive
