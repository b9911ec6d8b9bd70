// The description check's quick way (see description_check.h): the member's
// text read by a compiled JSON reader and compared, value by value, with
// what pandas handed over, without building json's reading of the text in
// the runtime's objects. It only ever says yes: where the text is not plain
// UTF-8 JSON to that reader, holds something json reads another way (NaN,
// an integer beyond 64 bits, nesting json could refuse), repeats a key in
// an object, or differs anywhere, it answers "not known" and json's reading
// decides, with its own verdict and words.
#pragma once

#include <Python.h>

namespace app {

// 1: json_module.loads(text), less `Recipe` and each layer's
// `LayerStartPosZInUM`, equals `written` by the check's rules, and no object
// of the text gives a key twice; 0: not known here; -1: failure, with the
// runtime's exception set (a comparison `written`'s own types make).
// Quick only for `text` of bytes and json_module.loads json's own function;
// a build without the reader always answers 0.
int text_reads_as(PyObject* json_module, PyObject* text, PyObject* written);

}  // namespace app
