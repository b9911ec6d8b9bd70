// Taking a pending exception into one's hands and giving it back, and the
// handled exception of an except clause, for native code that handles a
// failure as a try statement would.
#pragma once

#include <Python.h>

#include "runtime/ref.h"

namespace runtime {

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
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    return {Ref::steal(type), Ref::steal(value), Ref::steal(traceback)};
  }

  void restore() { PyErr_Restore(type.release(), value.release(), traceback.release()); }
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

}  // namespace runtime
