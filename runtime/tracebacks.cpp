#include "runtime/tracebacks.h"

namespace runtime {

namespace {

// An object is kept while at most this many wait, so never more than one
// beyond it are held.
constexpr std::size_t reuse_threshold = 1000;

PyTracebackObject* reusable[reuse_threshold + 1];
std::size_t reusable_count = 0;
destructor runtime_dealloc = nullptr;

void dealloc_keeping_for_reuse(PyObject* object) {
  auto* entry = reinterpret_cast<PyTracebackObject*>(object);
  PyObject_GC_UnTrack(entry);
  // A long chain frees its entries recursively through tb_next; the
  // trashcan bounds that depth as the runtime's own deallocation does.
  Py_TRASHCAN_BEGIN(entry, dealloc_keeping_for_reuse) Py_CLEAR(entry->tb_next);
  Py_CLEAR(entry->tb_frame);
  if (reusable_count <= reuse_threshold) {
    reusable[reusable_count++] = entry;
  } else {
    runtime_dealloc(object);
  }
  Py_TRASHCAN_END
}

PyTracebackObject* take_traceback_object() {
  if (reusable_count == 0) {
    return PyObject_GC_New(PyTracebackObject, &PyTraceBack_Type);
  }
  PyTracebackObject* entry = reusable[--reusable_count];
  _Py_NewReference(reinterpret_cast<PyObject*>(entry));
  return entry;
}

}  // namespace

void keep_freed_tracebacks() {
  if (runtime_dealloc != nullptr) {
    return;
  }
  runtime_dealloc = PyTraceBack_Type.tp_dealloc;
  PyTraceBack_Type.tp_dealloc = dealloc_keeping_for_reuse;
}

std::size_t reusable_traceback_count() { return reusable_count; }

PyObject* new_traceback_entry(PyObject* next, PyFrameObject* frame, int line) {
  PyTracebackObject* entry = take_traceback_object();
  if (entry == nullptr) {
    return nullptr;
  }
  entry->tb_next = reinterpret_cast<PyTracebackObject*>(Py_XNewRef(next));
  entry->tb_frame = reinterpret_cast<PyFrameObject*>(Py_NewRef(frame));
  // The frame's code has no location for its only instruction, so lookups
  // of this position find no line and fall back to tb_lineno.
  entry->tb_lasti = 0;
  entry->tb_lineno = line;
  PyObject_GC_Track(entry);
  return reinterpret_cast<PyObject*>(entry);
}

}  // namespace runtime
