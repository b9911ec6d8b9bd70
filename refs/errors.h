// The runtime's error indicator in native hands: a scope that keeps a pending
// failure aside while clean-up code runs, taking a failure to handle it as a
// try statement would, and the handled exception of an except clause.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace refs {

// The pending exception, normalized, its traceback set on the value. Taking
// it clears the error indicator; restore() sets it again.
struct CaughtException {
  Ref type;
  Ref value;
  Ref traceback;

  static CaughtException take() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) {
      PyException_SetTraceback(value, traceback);
    }
    return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
  }

  void restore() { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};

// Keeps the failure pending at its start (if any) aside while the scope's code
// runs with a clear indicator, and sets it pending again at the end, in place
// of anything that code left: clean-up never replaces the failure it runs
// for. Entered without a failure, it leaves the indicator to the scope's code.
// The failure is kept raw, not normalized, so it passes through untouched.
class ErrorScope {
 public:
  ErrorScope() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
  ~ErrorScope() {
    if (type_ != nullptr) {
      PyErr_Restore(type_, value_, traceback_);
    }
  }

  bool holds_failure() const { return type_ != nullptr; }
  PyObject* traceback() const { return traceback_; }
  // Puts `traceback` (a new reference) in place of the kept one.
  void replace_traceback(PyObject* traceback) { Py_XSETREF(traceback_, traceback); }
  // Chains a failure of the scope's own code to the kept one as its context,
  // as the runtime does for a failure inside an except clause.
  void chain_pending() {
    if (type_ != nullptr && PyErr_Occurred()) {
      _PyErr_ChainExceptions(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                             std::exchange(traceback_, nullptr));
    }
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// While alive, `exception` is the thread's handled exception, as inside an
// except clause: a failure raised meanwhile gets it as its context. The
// handled exception from before is restored at the end.
class HandledException {
 public:
  explicit HandledException(PyObject* exception) : previous_(Ref::steal(PyErr_GetHandledException())) {
    PyErr_SetHandledException(exception);
  }
  HandledException(const HandledException&) = delete;
  HandledException& operator=(const HandledException&) = delete;
  ~HandledException() { PyErr_SetHandledException(previous_.get()); }

 private:
  Ref previous_;
};

}  // namespace refs
