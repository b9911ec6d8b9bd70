#include "app/member_copy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "app/job_archive.h"
#include "app/progress.h"
#include "runtime/yield_point.h"

namespace app {

namespace {

constexpr char left_out[] = "pcbj.info";

// Short enough that the window never looks frozen, long enough that waiting
// costs nothing next to the copy.
constexpr auto wait_slice = std::chrono::milliseconds(20);

// What the copying thread and the waiting one share.
class CopyState {
 public:
  bool progress(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
    return !cancelled_;
  }

  void finish(bool succeeded) {
    std::lock_guard<std::mutex> guard(mutex_);
    succeeded_ = succeeded;
    finished_ = true;
    changed_.notify_all();
  }

  // True once the copy has finished. Called without the runtime's lock.
  bool wait_a_slice() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, wait_slice, [this] { return finished_; });
  }

  void cancel() { cancelled_ = true; }
  bool succeeded() const { return succeeded_; }
  std::size_t done() const { return done_; }
  std::size_t total() const { return total_; }

 private:
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool succeeded_ = false;
};

bool wait_without_lock(CopyState& state) {
  PyThreadState* thread = PyEval_SaveThread();
  bool finished = state.wait_a_slice();
  PyEval_RestoreThread(thread);
  return finished;
}

// The runtime's turn, then the window's: 0, or -1 with an exception set.
// The runtime goes first, so that what was posted to the thread while it
// waited is raised here, at the loop's line, and not inside the window's call.
int between_waits(PyObject* globals, CopyState& state) {
  if (runtime_yield_point() < 0) {
    return -1;
  }
  return report_progress(globals, state.done(), state.total());
}

}  // namespace

int copy_members(runtime::Frame& frame, PyObject* globals, archive::Writer& writer, const archive::Archive& source,
                 int wait_line, int copy_line) {
  frame.set_line(wait_line);
  CopyState state;
  archive::Failure failure;
  std::thread copier;
  try {
    copier = std::thread([&] {
      state.finish(writer.copy_members(
          left_out, [&state](std::size_t done, std::size_t total) { return state.progress(done, total); }, failure));
    });
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return -1;
  }
  int status = 0;
  while (!wait_without_lock(state)) {
    if (status == 0 && between_waits(globals, state) < 0) {
      // The copy stops at its next member; the failure goes on once it has.
      state.cancel();
      status = -1;
    }
  }
  copier.join();
  if (status < 0) {
    return -1;
  }
  if (!state.succeeded()) {
    frame.set_line(copy_line);
    raise_archive_failure(globals, source, failure);
    return -1;
  }
  return between_waits(globals, state);
}

}  // namespace app
