// Work over many members spread on a few threads, with the outcome a loop in order would have had.
#pragma once

#include <archive/types.h>

#include "failure.h"
#include "platform/cores.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace archive {

// step(i) for every i in [0, count), and the failure of the lowest i that failed, as a loop over them in order would
// report it. The indices are cut into a few stretches, one per thread (the calling thread takes the first, and any
// whose thread cannot be started); each stretch stops at its own first failure, and an earlier stretch's comes
// first. Worth it where each step waits on a system call, as reading a local header does: a pread costs more than
// the work around it. step must touch nothing that another index's step touches.
template <typename Step>
Result<void> first_failure_in_order(std::size_t count, Step step) {
  constexpr std::size_t least_stretch = 1024;
  constexpr unsigned most_threads = 4;
  std::size_t stretches =
      std::clamp<std::size_t>(count / least_stretch, 1, std::clamp(platform::usable_cores(), 1u, most_threads));
  std::vector<Result<void>> failures(stretches);
  auto run_stretch = [&](std::size_t stretch) {
    std::size_t end = count * (stretch + 1) / stretches;
    for (std::size_t i = count * stretch / stretches; i < end && failures[stretch].ok(); ++i) {
      failures[stretch] = guarded([&] { return step(i); });
    }
  };
  // Room made first: once a thread runs, nothing here may throw before it is joined.
  std::vector<std::thread> threads;
  threads.reserve(stretches);
  std::vector<std::size_t> left_over;
  left_over.reserve(stretches);
  for (std::size_t stretch = 1; stretch < stretches; ++stretch) {
    try {
      threads.emplace_back(run_stretch, stretch);
    } catch (...) {
      left_over.push_back(stretch);
    }
  }
  run_stretch(0);
  for (std::size_t stretch : left_over) {
    run_stretch(stretch);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  auto failed =
      std::find_if(failures.begin(), failures.end(), [](const Result<void>& status) { return status.failed(); });
  return failed == failures.end() ? Result<void>{} : *failed;
}

// The same outcome, for steps whose costs differ widely (a member's data, a few bytes or a few GiB): up to `threads`
// threads (the calling one among them) each take the next index not yet taken, so none idles while another has a
// long queue. Indices past a failure already found are not started.
template <typename Step>
Result<void> first_failure_in_order_shared(std::size_t count, unsigned threads, Step step) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t first_failed = count;
  Result<void> first_failure;
  auto serve = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      {
        std::lock_guard lock(mutex);
        if (i > first_failed) {
          return;
        }
      }
      Result<void> status = guarded([&] { return step(i); });
      if (status.failed()) {
        std::lock_guard lock(mutex);
        if (i < first_failed) {
          first_failed = i;
          first_failure = std::move(status);
        }
      }
    }
  };
  std::size_t helpers = std::min<std::size_t>(count, std::max(threads, 1u)) - (count > 0 ? 1 : 0);
  std::vector<std::thread> started;
  started.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      started.emplace_back(serve);
    } catch (...) {
      break;  // fewer threads, the same work
    }
  }
  serve();
  for (std::thread& thread : started) {
    thread.join();
  }
  return first_failure;
}

}  // namespace archive
