#include "app/off_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "app/job_archive.h"
#include "app/progress.h"
#include "refs/errors.h"
#include "runtime/yield_point.h"

namespace app {

namespace {

using refs::Ref;

constexpr char left_out[] = "pcbj.info";

// Short enough that the window never looks frozen, long enough that waiting
// costs nothing next to the work.
constexpr auto wait_slice = std::chrono::milliseconds(20);

// What the working thread and the waiting one share.
class Work {
 public:
  void progress(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
  }

  void finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  // True once the work has finished. Called without the runtime's lock.
  bool wait_a_slice() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, wait_slice, [this] { return finished_; });
  }

  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  std::size_t done() const { return done_; }
  std::size_t total() const { return total_; }

 private:
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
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
int between_waits(PyObject* globals, const Work& work) {
  if (runtime_yield_point() < 0) {
    return -1;
  }
  return report_progress(globals, work.done(), work.total());
}

// Runs `task` on its own thread until it ends; a failed turn asks it to stop.
// 0, or -1 with the first failed turn's exception set.
int run_while_waiting(PyObject* globals, Work& work, const std::function<void()>& task) {
  std::thread worker;
  try {
    worker = std::thread([&] {
      task();
      work.finish();
    });
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return -1;
  }
  int status = 0;
  while (!wait_without_lock(work)) {
    if (status == 0 && between_waits(globals, work) < 0) {
      work.cancel();
      status = -1;
    }
  }
  worker.join();
  return status;
}

}  // namespace

int copy_members(runtime::Frame& frame, PyObject* globals, archive::Writer& writer, const archive::Archive& source,
                 int wait_line, int copy_line) {
  frame.set_line(wait_line);
  Work work;
  archive::Failure failure;
  bool copied = false;
  auto copy = [&] {
    copied = writer.copy_members(
        left_out,
        [&work](std::size_t done, std::size_t total) {
      work.progress(done, total);
      return !work.cancelled();
        },
        failure);
  };
  if (run_while_waiting(globals, work, copy) < 0) {
    return -1;
  }
  if (!copied) {
    frame.set_line(copy_line);
    raise_archive_failure(globals, source, failure);
    return -1;
  }
  return between_waits(globals, work);
}

Ref call_off_window(PyObject* globals, const Ref& callable, std::initializer_list<PyObject*> args, PyObject* keywords) {
  if (!callable) {
    return Ref();
  }
  Ref arguments = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
  if (!arguments) {
    return Ref();
  }
  Py_ssize_t index = 0;
  for (PyObject* argument : args) {
    if (argument == nullptr) {
      return Ref();
    }
    PyTuple_SET_ITEM(arguments.get(), index++, Py_NewRef(argument));
  }
  Work work;
  Ref result;
  refs::CaughtException failure;
  auto call = [&] {
    PyGILState_STATE state = PyGILState_Ensure();
    result = Ref::steal(PyObject_Call(callable.get(), arguments.get(), keywords));
    if (!result) {
      failure = refs::CaughtException::take();
    }
    // What the call held goes while this thread still holds the lock.
    arguments.reset();
    PyGILState_Release(state);
  };
  if (run_while_waiting(globals, work, call) < 0) {
    return Ref();
  }
  if (!result) {
    failure.restore();
  }
  return result;
}

}  // namespace app
