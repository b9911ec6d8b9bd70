// The compilation-information record: the version of the compiled-module
// runtime, stored by module bodies as __compiled__.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/steps.h"
#include "refs/ref.h"
#include "runtime/kept.h"

namespace launcher {

namespace {

PyStructSequence_Field record_fields[] = {
    {"major", "Major release number"},
    {"minor", "Minor release number"},
    {"micro", "Micro release number"},
    {"releaselevel", "'alpha', 'beta', 'candidate', or 'release'"},
    {"standalone", "boolean indicating standalone mode usage"},
    // Not a slip: onefile carries standalone's doc text because the original program's record does.
    {"onefile", "boolean indicating standalone mode usage"},
    {nullptr, nullptr},
};

PyStructSequence_Desc record_desc = {
    "__torvex_version__",
    "__compiled__\\n\\nVersion information as a named tuple.",
    record_fields,
    6,
};

PyTypeObject record_type;

// Fills the six fields; returns -1 with an exception set on failure.
int fill_record(PyObject* record) {
  PyObject* values[] = {PyLong_FromLong(1),  PyLong_FromLong(4),
                        PyLong_FromLong(8),  Py_NewRef(constants::get(constants::Global::text_release)),
                        Py_NewRef(Py_False), Py_NewRef(Py_False)};
  int result = 0;
  for (Py_ssize_t i = 0; i < 6; ++i) {
    if (values[i] == nullptr) {
      result = -1;
      continue;
    }
    PyStructSequence_SetItem(record, i, values[i]);  // steals
  }
  return result;
}

}  // namespace

int make_compilation_record(StartUp&) {
  if (PyStructSequence_InitType2(&record_type, &record_desc) < 0) {
    return -1;
  }
  refs::Ref record = refs::Ref::steal(PyStructSequence_New(&record_type));
  if (!record || fill_record(record.get()) < 0) {
    return -1;
  }
  // The record cannot be made again from Python code.
  record_type.tp_init = nullptr;
  record_type.tp_new = nullptr;
  runtime::kept().compilation_info = record.release();
  return 0;
}

}  // namespace launcher
