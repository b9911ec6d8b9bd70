#include "app/warm_up.h"

#include <QTimer>

#include "app/bench_marks.h"
#include "app/description_check.h"
#include "app/indented_json.h"
#include "app/runtime_lock.h"
#include "app/statements.h"
#include "refs/errors.h"

namespace app {

namespace {

using constants::Global;
using constants::Main;
using refs::Ref;

// Long enough after the window shows for its first paint.
constexpr int idle_after_ms = 200;

// A conversion that began first has paid for it already; and the warm-up
// must not run inside one of its window's turns.
bool conversion_begun = false;

constexpr char small_description[] =
    R"({"Name": "warm-up", "Layers": [{"LayerIndex": 0, "LayerStartPosZInUM": 0, "ExposureTimeInMS": 2.675}],)"
    R"( "Recipe": {"Resin": "grey"}, "Numbers": [0.1, 1e-07]})";

// pd.read_json(io.BytesIO(text), orient="index", precise_float=True)
// .to_dict()[0], as the conversion reads.
Ref read_as_the_conversion_does(PyObject* pd, const Ref& text) {
  Ref io = Ref::steal(PyImport_Import(constants::get(Global::name_io)));
  Ref stream = io ? call(attribute(io, Main::name_BytesIO), {text.get()}) : Ref();
  Ref read_json = stream ? Ref::steal(PyObject_GetAttr(pd, constants::get(Main::name_read_json))) : Ref();
  Ref table = call(read_json, {stream.get()},
                   {{Main::name_orient, constants::get(Main::value_index)}, {Main::name_precise_float, Py_True}});
  Ref data = call(attribute(table, Main::name_to_dict));
  return data ? Ref::steal(PyObject_GetItem(data.get(), constants::get(Global::int_0))) : Ref();
}

// 0, or -1 with an exception set.
int warm_up(PyObject* pd, PyObject* json) {
  Ref text = Ref::steal(PyBytes_FromString(small_description));
  Ref description = text ? read_as_the_conversion_does(pd, text) : Ref();
  Ref expected = description ? expected_description(json, text.get()) : Ref();
  Ref dumps = expected ? Ref::steal(PyObject_GetAttr(json, constants::get(Main::name_dumps))) : Ref();
  Ref made = dumps ? indented_dumps(dumps.get(), json) : Ref();
  if (!made) {
    return PyErr_Occurred() ? -1 : 0;
  }
  return Ref::steal(PyObject_CallOneArg(made.get(), expected.get())) ? 0 : -1;
}

// The warm-up is no step of a conversion: its failure goes to the console,
// and an interrupt that came in meanwhile is raised again at the runtime's
// next turn, where the window handles it.
void report_failure() {
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    PyErr_SetInterrupt();
    return;
  }
  PyErr_WriteUnraisable(nullptr);
}

void warm_up_now(PyObject* globals) {
  if (conversion_begun) {
    return;
  }
  refs::ErrorScope outer;
  PyObject* pd = PyDict_GetItemWithError(globals, constants::get(Main::name_pd));  // borrowed
  PyObject* json = pd != nullptr ? PyDict_GetItemWithError(globals, constants::get(Main::name_json)) : nullptr;
  if ((json == nullptr && PyErr_Occurred()) || (json != nullptr && warm_up(pd, json) < 0)) {
    report_failure();
  }
  bench_mark("warmed up");
}

}  // namespace

void warm_up_when_idle(PyObject* globals) {
  Py_INCREF(globals);
  QTimer::singleShot(idle_after_ms, [globals] {
    HoldingRuntime runtime;
    warm_up_now(globals);
    Py_DECREF(globals);
  });
}

void note_conversion_begun() { conversion_begun = true; }

}  // namespace app
