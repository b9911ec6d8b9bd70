#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "runtime/yield_point.h"
#include "support.h"

namespace runtime_test {
namespace {

// The outcome of one yield point: "" when it let the loop go on, else the
// failure it raised.
std::string yield_outcome() {
  if (runtime_yield_point() == 0) {
    return PyErr_Occurred() ? "returned 0 with an error set" : "";
  }
  return take_error_text();
}

TEST(YieldPointTest, GoesOnWhenNothingIsAsked) {
  EXPECT_EQ(yield_outcome(), "");
  EXPECT_EQ(yield_outcome(), "");
}

TEST(YieldPointTest, RaisesAnExceptionPostedToTheThreadOnce) {
  ASSERT_EQ(PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), PyExc_ValueError), 1);
  EXPECT_EQ(yield_outcome(), "ValueError: ");
  EXPECT_EQ(yield_outcome(), "");
}

int count_call(void* counter) {
  ++*static_cast<int*>(counter);
  return 0;
}

int failing_call(void*) {
  PyErr_SetString(PyExc_RuntimeError, "pending call failed");
  return -1;
}

TEST(YieldPointTest, RunsPendingCallsAndPassesOnTheirFailure) {
  int calls = 0;
  ASSERT_EQ(Py_AddPendingCall(count_call, &calls), 0);
  ASSERT_EQ(Py_AddPendingCall(count_call, &calls), 0);
  EXPECT_EQ(yield_outcome(), "");
  EXPECT_EQ(calls, 2);

  ASSERT_EQ(Py_AddPendingCall(failing_call, nullptr), 0);
  EXPECT_EQ(yield_outcome(), "RuntimeError: pending call failed");
  EXPECT_EQ(yield_outcome(), "");
}

TEST(YieldPointTest, RunsSignalHandlers) {
  Ref globals = new_namespace();
  ASSERT_EQ(run(globals.get(),
                "import signal\n"
                "def interrupted(number, frame):\n"
                "    raise KeyboardInterrupt('by SIGUSR1')\n"
                "previous = signal.signal(signal.SIGUSR1, interrupted)\n"),
            "");
  std::raise(SIGUSR1);
  EXPECT_EQ(yield_outcome(), "KeyboardInterrupt: by SIGUSR1");
  EXPECT_EQ(run(globals.get(), "signal.signal(signal.SIGUSR1, previous)\n"), "");
}

// Native code that holds the lock in a loop lets a thread that asks for it
// run only at its yield points.
TEST(YieldPointTest, LetsAnotherThreadTakeTheLock) {
  std::atomic<bool> ran{false};
  std::thread other([&ran] {
    PyGILState_STATE state = PyGILState_Ensure();
    ran = true;
    PyGILState_Release(state);
  });
  // The bound only keeps a broken yield point from hanging the suite.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ran && std::chrono::steady_clock::now() < give_up) {
    ASSERT_EQ(yield_outcome(), "");
  }
  Py_BEGIN_ALLOW_THREADS other.join();
  Py_END_ALLOW_THREADS EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace runtime_test
