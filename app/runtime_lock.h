// The runtime's lock for native code that may be called without it: Qt calls
// the window's handlers from its event loop, which runs with the lock
// released, and from inside calls of the runtime, which hold it; a thread of
// the program's own has never held it.
#pragma once

#include <Python.h>

namespace app {

// Holds the runtime's lock for as long as it is alive, taking it unless the
// thread holds it already.
class HoldingRuntime {
 public:
  HoldingRuntime() : state_(PyGILState_Ensure()) {}
  HoldingRuntime(const HoldingRuntime&) = delete;
  HoldingRuntime& operator=(const HoldingRuntime&) = delete;
  ~HoldingRuntime() { PyGILState_Release(state_); }

 private:
  PyGILState_STATE state_;
};

}  // namespace app
