// Worker threads that check copied members' content (CRC-32, size) while the copy goes on. Each worker reads its
// member's compressed bytes through its own fixed buffers, so memory does not grow with member sizes.
#pragma once

#include <archive/archive.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace archive {

class Verifier {
 public:
  Verifier(const Archive& source, unsigned workers);
  ~Verifier();  // stops and joins the workers
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  static unsigned default_workers();

  // Queues a member for checking; members that cannot be checked are skipped.
  void check(std::size_t index);
  // Whether some member failed already (the copy may stop early).
  bool failed();
  // Waits for every queued member; on a failure fills `failure` with the lowest failing index.
  bool wait(Failure& failure);

 private:
  void work();
  void stop();

  const Archive& source_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::size_t> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  Failure first_failure_;
  std::vector<std::thread> threads_;
};

}  // namespace archive
