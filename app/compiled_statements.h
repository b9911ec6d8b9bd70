// The compiled statements that are more than one operation: running a
// function's body in its frame, and a for loop that gives the runtime its
// turn after each element. Each takes the source line it records from
// app/source_lines.h.
#pragma once

#include <Python.h>

#include "app/statements.h"
#include "runtime/frame.h"
#include "runtime/yield_point.h"

namespace app {

// Runs `body(frame, globals)` in a new frame of `code` for the compiled
// `function`, as runtime::run_in_frame does.
template <typename Body>
PyObject* run_in_frame(PyObject* function, PyCodeObject* code, Body body) {
  PyObject* globals = globals_of(function);
  return runtime::run_in_frame(code, globals, nullptr, [&](runtime::Frame& frame) { return body(frame, globals); });
}

// for <local target> in iterable: body(element). After each element the
// runtime gets its turn; a failure there, or in taking the next element, is
// the loop's own, at `line`. `body` returns 0, or -1 on failure.
template <typename Body>
int for_each(runtime::Frame& frame, const Ref& iterable, int target, int line, Body body) {
  if (!iterable) {
    return -1;
  }
  Ref iterator = Ref::steal(PyObject_GetIter(iterable.get()));
  if (!iterator) {
    return -1;
  }
  for (;;) {
    Ref element = Ref::steal(PyIter_Next(iterator.get()));
    if (!element) {
      return PyErr_Occurred() ? -1 : 0;
    }
    frame.set_local(target, element.new_ref());
    if (body(element) < 0) {
      return -1;
    }
    frame.set_line(line);
    if (runtime_yield_point() < 0) {
      return -1;
    }
  }
}

}  // namespace app
