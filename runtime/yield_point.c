// The interpreter keeps the requests that a yield point answers in its
// internal state, whose headers only compile as C; this is the one C file of
// the runtime layer for that reason.
#define Py_BUILD_CORE
#include <Python.h>
#include "internal/pycore_interp.h"
#include "internal/pycore_runtime.h"
#undef Py_BUILD_CORE

#include "runtime/yield_point.h"

// Every request sets the interpreter's eval breaker; the interpreter
// recomputes it from the individual requests, and so does this after taking
// the posted exception. A flag that this thread cannot serve (a signal on
// another thread) only sends the interpreter to look again.
static void recompute_eval_breaker(PyInterpreterState* interp) {
  struct _ceval_state* ceval = &interp->ceval;
  int pending = _Py_atomic_load_relaxed(&ceval->gil_drop_request) |
                _Py_atomic_load_relaxed(&_PyRuntime.ceval.signals_pending) |
                _Py_atomic_load_relaxed(&ceval->pending.calls_to_do) | ceval->pending.async_exc;
  _Py_atomic_store_relaxed(&ceval->eval_breaker, pending);
}

static void raise_posted_exception(PyThreadState* tstate) {
  PyObject* exception = tstate->async_exc;
  tstate->async_exc = NULL;
  tstate->interp->ceval.pending.async_exc = 0;
  recompute_eval_breaker(tstate->interp);
  PyErr_SetNone(exception);
  Py_DECREF(exception);
}

int runtime_yield_point(void) {
  PyThreadState* tstate = PyThreadState_Get();
  struct _ceval_state* ceval = &tstate->interp->ceval;
  if (!_Py_atomic_load_relaxed(&ceval->eval_breaker)) {
    return 0;
  }
  // Signal handlers first, then pending calls (on the main thread only, as
  // the interpreter does); either may raise.
  if (Py_MakePendingCalls() < 0) {
    return -1;
  }
  if (_Py_atomic_load_relaxed(&ceval->gil_drop_request)) {
    // Releasing the lock while a drop is requested waits until the asking
    // thread has taken it; retaking it waits until that thread lets go.
    Py_BEGIN_ALLOW_THREADS Py_END_ALLOW_THREADS
  }
  if (tstate->async_exc != NULL) {
    raise_posted_exception(tstate);
    return -1;
  }
  return 0;
}
