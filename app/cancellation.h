// The request to stop the work in hand, shared by everything that does it:
// the window's thread that waits for the work (a failed turn of the runtime,
// an exception posted to it), the window (Ctrl+C), the member copy and the
// workers that verify the members beside it. Any thread may ask; each worker
// looks at its own pace, at least once per buffer it handles.
#pragma once

#include <atomic>

namespace app {

class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  // Relaxed: the flag orders nothing else; the work's outcome is handed over
  // when the working threads are joined.
  std::atomic<bool> cancelled_{false};
};

}  // namespace app
