// The operations the application's statements are made of: reading a module
// global, taking an attribute, calling. Each takes its operands already
// evaluated, so a statement spells out the order in which they are taken, and
// each passes on a failure of the operand it is given (a null Ref, with the
// runtime's exception set) without doing anything. A statement checks each
// operand before it takes the next: nothing runs after a failure.
#pragma once

#include <Python.h>

#include "constants/slots.h"
#include "refs/ref.h"
#include "runtime/frame.h"

#include <initializer_list>
#include <string>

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

// (items...) as a new tuple; an item may be a failed operand (null) as well.
Ref tuple_of(std::initializer_list<PyObject*> items);

// A path in the file system's bytes as the runtime names it (os.fsdecode).
Ref file_system_text(const std::string& path);

// One of the program's texts, form % (values...); a value may be a failed
// operand (null) as well.
Ref formatted(constants::Main form, std::initializer_list<PyObject*> values);

// Binds `value` under `name` in `globals`; -1 if `value` is a failure or the
// binding fails.
int bind(PyObject* globals, constants::Main name, const Ref& value);

// The frame's local variable `index` (of its code object's varnames); null
// while unbound.
inline Ref local(const runtime::Frame& frame, int index) { return Ref::borrow(frame.local(index)); }

// Drops the result of a statement run for its effect: -1 on failure.
inline int effect(const Ref& result) { return result ? 0 : -1; }

}  // namespace app
