#include "runtime/os_error.h"

#include <cstring>

#include "refs/ref.h"

namespace runtime {

void raise_os_error(int error_number, PyObject* filename) {
  const char* text = std::strerror(error_number);
  refs::Ref error = filename != nullptr
                        ? refs::Ref::steal(PyObject_CallFunction(PyExc_OSError, "isO", error_number, text, filename))
                        : refs::Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", error_number, text));
  if (error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  }
}

}  // namespace runtime
