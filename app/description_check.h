// The check that stands between pandas' reading of a job description and its
// rewrite: pandas stays the reader, but what it hands over is compared with
// the description as the runtime's own json module reads the same text, so
// that a value pandas changed on the way (NaN made null, a lone surrogate
// dropped, an integer made a float) refuses the conversion instead of being
// written back while the window says saved. So does a key given more than
// once in one object of the text: json and pandas keep its last value, and a
// reader that takes the first would read another job.
//
// Values compare by JSON kind (str, None, bool, int, float, dict, list):
// 1 is not 1.0 and true is not 1. Floats are equal when their repr is, so
// -0.0 is not 0.0, and NaN equals NaN. Dicts are equal when they hold the same
// str keys in the same order with equal values; strings compare code point by
// code point, surrogates included. Anything of another type is a difference.
//
// A path names an entry from the description's top level: `Layers[3].Gain`;
// a key that is not an identifier is quoted as its repr, `Machine['a.b']`;
// the description itself is "the top level".
//
// The walks keep their own stack, so a deeply nested description costs memory
// in proportion to its depth and never the process's C stack.
//
// Every function returns with the runtime's exception set when it fails.
#pragma once

#include <Python.h>

#include "refs/ref.h"

namespace app {

// json.loads(text) (text: str or bytes, as the archive member holds it) less
// what the conversion removes: `Recipe`, and `LayerStartPosZInUM` of each
// layer of `Layers`, each where present. Null when json cannot read the text;
// that error is the caller's to report.
refs::Ref expected_description(PyObject* json_module, PyObject* text);

// 0: equal; 1: they differ, and `path` is set to a new str naming the first
// entry of `expected` that would change (or the first one `written` has
// beyond it); -1: failure.
int first_difference(PyObject* expected, PyObject* written, refs::Ref& path);

// For a text pandas refused: the first number in document order that pandas
// cannot hold as written. A number with a fraction or an exponent that rounds
// to an infinity, or whose nonzero value lies below the smallest normal double
// (pandas refuses subnormals); an integer outside the 64-bit range pandas
// reads (-2**63 .. 2**64-1). 0: none, and pandas' own error is the one to
// report; 1: found, `path` set to a new str; -1: failure (a text json cannot
// read included).
int first_unrepresentable_number(PyObject* json_module, PyObject* text, refs::Ref& path);

// What the conversion calls before it writes: 0 when `written` (the
// description about to be written) keeps every value of the member's `text`
// and no object of the text gives a key that is written back twice; 1 when
// it does not, with `refusal` set to the message for the first of these in
// document order (an object's repeated key is met as the walk reaches the
// object: "the job description gives Exposure twice (in Layers, layer 3 of
// 5); nothing was written", no "(in ...)" at the top level); -1: failure.
// A plain UTF-8 text is read first by a compiled reader and compared with
// `written` directly (app/description_check_native.h), holding no second
// reading in the runtime's objects; only what that does not pass is read by
// json. The check takes `text` over and lets go of it, and of the str it
// decodes it to (as json.loads would: json.detect_encoding, surrogates
// passed), as soon as json has read each: for a long description, the
// caller's reading and json's are then the only whole copies held at once.
int check_description(PyObject* json_module, refs::Ref text, PyObject* written, refs::Ref& refusal);

// check_description through json's reading alone, whatever the text: the
// verdict that check_description's quick way (app/description_check_native.h)
// must agree with wherever that answers.
int check_description_by_json(PyObject* json_module, refs::Ref text, PyObject* written, refs::Ref& refusal);

// What the conversion calls when pandas refused `text`: 1 with `refusal` set
// when a number is the reason; 0 when none is (or json cannot read the text
// either), and pandas' error stands.
// Call it with pandas' exception fetched away: the runtime's error indicator
// must be clear. -1: failure.
int explain_refused_text(PyObject* json_module, PyObject* text, refs::Ref& refusal);

}  // namespace app
