// The conversion and the run and finish actions come with the next piece of
// work; until then their buttons report that they are not available.
#include "app/functions.h"

namespace app {

namespace {

PyObject* not_available() {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

}  // namespace

PyObject* change_info_file(PyObject*, PyObject* const*) { return not_available(); }
PyObject* save_data(PyObject*, PyObject* const*) { return not_available(); }
PyObject* finish(PyObject*, PyObject* const*) { return not_available(); }
PyObject* run_handler(PyObject*, PyObject* const*) { return not_available(); }

}  // namespace app
