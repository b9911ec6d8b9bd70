// The operations the application's statements are made of: reading a module
// global, taking an attribute, calling. Each takes its operands already
// evaluated, so a statement spells out the order in which they are taken, and
// each passes on a failure of the operand it is given (a null Ref, with the
// runtime's exception set) without doing anything. A statement checks each
// operand before it takes the next: nothing runs after a failure.
#pragma once

#include <Python.h>

#include "constants/slots.h"
#include "runtime/frame.h"
#include "refs/ref.h"
#include "runtime/yield_point.h"

#include <initializer_list>

namespace app {

using refs::Ref;

// The globals of the module a compiled function belongs to (borrowed).
PyObject* globals_of(PyObject* function);

// Module dictionary, then builtins, else NameError; read at the moment of use.
Ref global(PyObject* globals, constants::Main name);
Ref attribute(const Ref& object, constants::Main name);
Ref attribute(const Ref& object, constants::Global name);
// object[key]
Ref item(const Ref& object, PyObject* key);
// An argument may be a failed operand (null) as well.
Ref call(const Ref& callable, std::initializer_list<PyObject*> args = {});

struct Keyword {
  constants::Main name;
  PyObject* value;
};
// callable(*args, name=value, ...)
Ref call(const Ref& callable, std::initializer_list<PyObject*> args, std::initializer_list<Keyword> keywords);

// Binds `value` under `name` in `globals`; -1 if `value` is a failure or the
// binding fails.
int bind(PyObject* globals, constants::Main name, const Ref& value);

// The frame's local variable `index` (of its code object's varnames); null
// while unbound.
inline Ref local(const runtime::Frame& frame, int index) { return Ref::borrow(frame.local(index)); }

// Drops the result of a statement run for its effect: -1 on failure.
inline int effect(const Ref& result) { return result ? 0 : -1; }

// Runs `body(frame, globals)` in a new frame of `code` for the compiled
// `function`: the body's result is the call's, and a failure leaving it gets
// the frame's traceback entry at the line it reached.
template <typename Body>
PyObject* run_in_frame(PyObject* function, PyCodeObject* code, Body body) {
  PyObject* globals = globals_of(function);
  runtime::Frame frame(code, globals, nullptr);
  if (!frame.valid()) return nullptr;
  PyObject* result = body(frame, globals);
  if (result == nullptr) frame.add_traceback_entry();
  return result;
}

// for <local target> in iterable: body(element). After each element the
// runtime gets its turn; a failure there, or in taking the next element, is
// the loop's own, at `line`. `body` returns 0, or -1 on failure.
template <typename Body>
int for_each(runtime::Frame& frame, const Ref& iterable, int target, int line, Body body) {
  if (!iterable) return -1;
  Ref iterator = Ref::steal(PyObject_GetIter(iterable.get()));
  if (!iterator) return -1;
  for (;;) {
    Ref element = Ref::steal(PyIter_Next(iterator.get()));
    if (!element) return PyErr_Occurred() ? -1 : 0;
    frame.set_local(target, element.new_ref());
    if (body(element) < 0) return -1;
    frame.set_line(line);
    if (runtime_yield_point() < 0) return -1;
  }
}

}  // namespace app
