#include "app/off_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/job_archive.h"
#include "app/progress.h"
#include "app/runtime_lock.h"
#include "app/statements.h"
#include "platform/thread_priority.h"
#include "refs/errors.h"
#include "runtime/yield_point.h"

namespace app {

namespace {

using refs::Ref;

// Short enough that the window never looks frozen, long enough that waiting
// costs nothing next to the work.
constexpr auto wait_slice = std::chrono::milliseconds(20);

// What the working threads and the waiting one share, and where the
// waiting one reports.
class Work {
 public:
  Work(const Progress& reports, int tasks = 1) : reports_(reports), unfinished_(tasks) {}

  // The copy's progress report.
  void progress(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
  }

  void finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    --unfinished_;
    changed_.notify_all();
  }

  // True once every task has finished. Called without the runtime's lock.
  bool wait_a_slice() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, wait_slice, [this] { return unfinished_ == 0; });
  }

  Cancellation& cancellation() { return cancellation_; }
  const Progress& reports() const { return reports_; }
  std::size_t done() const { return done_; }
  std::size_t total() const { return total_; }

 private:
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
  Progress reports_;
  Cancellation cancellation_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int unfinished_;
};

bool wait_without_lock(Work& work) {
  PyThreadState* thread = PyEval_SaveThread();
  bool finished = work.wait_a_slice();
  PyEval_RestoreThread(thread);
  return finished;
}

// The runtime's turn, then the window's: 0, or -1 with an exception set. The
// runtime goes first, so that what was posted to the thread while it waited
// is raised here and not inside the window's call.
int between_waits(const Work& work) {
  if (runtime_yield_point() < 0) {
    return -1;
  }
  return work.reports().report(work.done(), work.total());
}

// While cancelled work winds down the window keeps its turns, so that it
// repaints however long the workers take to see the cancellation. The
// failure that cancelled the work is the one raised; a turn that fails
// meanwhile (Ctrl+C on top of it) only repeats the request to stop.
void wait_for_cancelled_work(Work& work) {
  while (!wait_without_lock(work)) {
    if (work.reports().report(work.done(), work.total()) < 0) {
      PyErr_Clear();
    }
  }
}

// Runs each task on a thread of its own until all have ended; a failed turn
// cancels them. 0, or -1 with the first failed turn's exception set.
int run_while_waiting(Work& work, std::initializer_list<std::function<void()>> tasks) {
  WatchedWork watched(work.reports(), work.cancellation());
  std::vector<std::thread> workers;
  int status = 0;
  try {
    for (const std::function<void()>& task : tasks) {
      workers.emplace_back([&work, &task] {
        task();
        work.finish();
      });
    }
  } catch (const std::exception& error) {
    // The tasks that did not start will not finish either.
    for (std::size_t missing = workers.size(); missing < tasks.size(); ++missing) {
      work.finish();
    }
    work.cancellation().cancel();
    PyErr_SetString(PyExc_RuntimeError, error.what());
    status = -1;
  }
  while (status == 0 && !wait_without_lock(work)) {
    if (between_waits(work) < 0) {
      work.cancellation().cancel();
      status = -1;
    }
  }
  // The window cancels for Ctrl+C, which its next turn raises.
  if (status == 0 && work.cancellation().cancelled() && between_waits(work) == 0) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
  }
  if (work.cancellation().cancelled()) {
    status = -1;
    refs::CaughtException failure = refs::CaughtException::take();
    wait_for_cancelled_work(work);
    failure.restore();
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  return status;
}

// The call on the thread that runs it, which takes the runtime's lock as any
// thread does. What the call held goes while that thread still holds it.
void make_call(AlongsideCall& call) {
  HoldingRuntime runtime;
  call.result = Ref::steal(PyObject_Call(call.callable.get(), call.arguments.get(), call.keywords.get()));
  if (!call.result) {
    call.failure = refs::CaughtException::take();
  }
  call.callable.reset();
  call.arguments.reset();
  call.keywords.reset();
}

}  // namespace

Ref AlongsideCall::take() {
  if (!result) {
    failure.restore();
  }
  return std::move(result);
}

int copy_members(const Progress& progress, runtime::Frame& frame, PyObject* globals, archive::Writer& writer,
                 const archive::Archive& source, int wait_line, int copy_line, archive::CopyOutcome& outcome,
                 AlongsideCall* alongside) {
  frame.set_line(wait_line);
  progress.step(Step::copying_members);
  // The progress shows from the start, none of the members done yet.
  if (progress.report(0, source.members().size()) < 0) {
    return -1;
  }
  const bool calls = alongside != nullptr && alongside->callable;
  Work work(progress, calls ? 2 : 1);
  std::optional<archive::Failure> failure;
  auto report = [&work](std::size_t done, std::size_t total) { work.progress(done, total); };
  auto copy = [&] {
    archive::Result<archive::CopyOutcome> copied = writer.copy_members(description_member, work.cancellation(), report);
    if (copied.ok()) {
      outcome = std::move(copied.value());
    } else {
      failure = copied.failure();
    }
  };
  auto call = [alongside] { make_call(*alongside); };
  int waited = calls ? run_while_waiting(work, {copy, call}) : run_while_waiting(work, {copy});
  if (waited < 0) {
    return -1;
  }
  if (failure) {
    frame.set_line(copy_line);
    raise_archive_failure(globals, *failure);
    return -1;
  }
  return between_waits(work);
}

int run_off_window(const Progress& progress, const std::function<void(const Cancellation&)>& task) {
  Work work(progress);
  return run_while_waiting(work, {[&] { task(work.cancellation()); }});
}

int call_off_window_beside(const Progress& progress, const Ref& callable, std::initializer_list<PyObject*> args,
                           const std::function<void(const Cancellation&)>& beside, AlongsideCall& call) {
  Ref arguments = callable ? tuple_of(args) : Ref();
  if (!arguments) {
    return -1;
  }
  call = AlongsideCall{callable, std::move(arguments), Ref(), {}, Ref()};
  Work work(progress, 2);
  return run_while_waiting(work, {[&call] { make_call(call); }, [&] { beside(work.cancellation()); }});
}

// What the started copy's thread and the window's thread share.
struct StartedCopy::Shared {
  Cancellation cancellation;
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> total{0};
  std::optional<archive::Failure> failure;
  archive::CopyOutcome outcome;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;

  void end() {
    std::lock_guard<std::mutex> guard(mutex);
    ended = true;
    changed.notify_all();
  }

  bool wait_a_slice() {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, wait_slice, [this] { return ended; });
  }
};

StartedCopy::StartedCopy() : shared_(std::make_unique<Shared>()) {}

StartedCopy::~StartedCopy() { abandon(); }

bool StartedCopy::start(archive::Writer& writer) {
  Shared& shared = *shared_;
  try {
    worker_ = std::thread([&shared, &writer] {
      // Started while the window's thread still reads the description: where
      // cores are few, that reading and the window's turns go first.
      platform::yield_to_other_threads();
      auto report = [&shared](std::size_t done, std::size_t total) {
        shared.done = done;
        shared.total = total;
      };
      archive::Result<archive::CopyOutcome> copied =
          writer.copy_members(description_member, shared.cancellation, report);
      if (copied.ok()) {
        shared.outcome = std::move(copied.value());
      } else {
        shared.failure = copied.failure();
      }
      shared.end();
    });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void StartedCopy::abandon() {
  if (worker_.joinable()) {
    shared_->cancellation.cancel();
    worker_.join();
  }
}

int StartedCopy::take_turn(const Progress& progress, std::size_t members) const {
  std::size_t total = shared_->total;
  return progress.report(shared_->done, total != 0 ? total : members);
}

int StartedCopy::finish(const Progress& progress, runtime::Frame& frame, PyObject* globals,
                        const archive::Archive& source, int wait_line, int copy_line, archive::CopyOutcome& outcome,
                        AlongsideCall* alongside) {
  frame.set_line(wait_line);
  progress.step(Step::copying_members);
  Shared& shared = *shared_;
  if (take_turn(progress, source.members().size()) < 0) {
    return -1;
  }
  const bool calls = alongside != nullptr && alongside->callable;
  Work work(progress, calls ? 2 : 1);
  // Waits for the copy on a thread of the work's own, passing its progress
  // on and a cancellation of the work down to it.
  auto wait = [&] {
    while (!shared.wait_a_slice()) {
      work.progress(shared.done, shared.total);
      if (work.cancellation().cancelled()) {
        shared.cancellation.cancel();
      }
    }
    work.progress(shared.done, shared.total);
  };
  auto call = [alongside] { make_call(*alongside); };
  int waited = calls ? run_while_waiting(work, {wait, call}) : run_while_waiting(work, {wait});
  // Also where the waiting thread never started.
  if (work.cancellation().cancelled()) {
    shared.cancellation.cancel();
  }
  worker_.join();
  if (waited < 0) {
    return -1;
  }
  if (shared.failure) {
    frame.set_line(copy_line);
    raise_archive_failure(globals, *shared.failure);
    return -1;
  }
  outcome = std::move(shared.outcome);
  return between_waits(work);
}

}  // namespace app
