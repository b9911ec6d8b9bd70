// json.dumps(value, indent=4), the rewrite's text of the description, at the
// speed of the runtime's compiled encoder. With an indent, json encodes in
// its pure-Python code, which for a large description takes several times
// as long as the compiled encoder; yet the text it writes is the compiled
// encoder's compact text (separators ", " and ": " made "," and ": ") with
// each item on a line of its own, four spaces deeper in each container, and
// empty containers kept as {} and []. For a value of the plain kinds pandas'
// to_dict hands over (dicts of exactly dict type with str keys, lists, str,
// int, float, bool, None, none of them subclassed, nested at most a hundred
// deep) the text is made that way; for anything else json.dumps(value,
// indent=4) itself is called, so that its outcome, an error included, is
// json's own.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "refs/ref.h"

namespace app {

// A callable of one argument, value -> json.dumps(value, indent=4), for
// `dumps` when that is json's own function (a function of `json_module`'s
// named dumps). Null with no exception set when it is not (a replacement, a
// wrapper): the caller then calls `dumps` as it is. Null with an exception
// set when the callable could not be made.
refs::Ref indented_dumps(PyObject* dumps, PyObject* json_module);

// The compiled encoder's compact ASCII text with json's indentation put in.
std::string indented(std::string_view compact);

}  // namespace app
