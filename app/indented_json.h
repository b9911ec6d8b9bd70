// json.dumps(value, indent=4), the rewrite's text of the description, in a
// fraction of json's time. With an indent, json encodes in its pure-Python
// code, whose every token is a call of the runtime: for a large description
// that takes as long as a good part of the member copy, on the runtime's
// lock. For a value of the plain kinds pandas' to_dict hands over (dicts of
// exactly dict type with str keys, lists, str, int, float, bool, None, none
// of them subclassed, nested at most a hundred deep) the same text is
// written here, with the conversions json's code makes: float.__repr__ (and
// NaN, Infinity, -Infinity), int.__repr__, and json's ASCII escapes of
// strings, each written natively (float_repr_text, which a test compares
// with float.__repr__ over a wide sample of doubles); items one to a line, four spaces deeper in each container, "," and
// ": " between them, {} and [] for empty ones. For anything else
// json.dumps(value, indent=4) itself is called, so that its outcome, an
// error included, is json's own.
#pragma once

#include <Python.h>

#include <string>

#include "refs/ref.h"

namespace app {

// A callable of one argument, value -> json.dumps(value, indent=4), for
// `dumps` when that is json's own function (a function of `json_module`'s
// named dumps). Null with no exception set when it is not (a replacement, a
// wrapper): the caller then calls `dumps` as it is. Null with an exception
// set when the callable could not be made.
refs::Ref indented_dumps(PyObject* dumps, PyObject* json_module);

// float.__repr__ of a finite `value`, appended to `text`.
void float_repr_text(double value, std::string& text);

}  // namespace app
