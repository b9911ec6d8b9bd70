// A process started without usable standard handles gets streams on the null
// device, so that console output of the application is discarded without
// error; existing streams are left alone.
#include <Python.h>

#include "constants/slots.h"
#include "launcher/steps.h"
#include "platform/std_handles.h"
#include "refs/ref.h"
#include "runtime/kept.h"
#include "runtime/sys_attributes.h"

namespace launcher {

namespace {

using constants::Global;
using refs::Ref;

struct NullStreamMaker {
  refs::Borrowed encoding;
  refs::Borrowed null_device;
  Ref text_io_wrapper;  // looked up once, on first need

  PyObject* open_input() {
    return PyObject_CallFunctionObjArgs(runtime::kept().builtin_open, null_device.get(),
                                        constants::get(Global::mode_read), constants::get(Global::int_1),
                                        encoding.get(), nullptr);
  }

  // An unbuffered byte stream in a write-through text wrapper.
  PyObject* open_output() {
    if (!text_io_wrapper) {
      Ref io = Ref::steal(PyImport_Import(constants::get(Global::name_io)));
      if (!io) {
        return nullptr;
      }
      text_io_wrapper = Ref::steal(PyObject_GetAttr(io.get(), constants::get(Global::name_textiowrapper)));
      if (!text_io_wrapper) {
        return nullptr;
      }
    }
    Ref raw = Ref::steal(PyObject_CallFunctionObjArgs(runtime::kept().builtin_open, null_device.get(),
                                                      constants::get(Global::mode_write_bytes),
                                                      constants::get(Global::int_0), nullptr));
    if (!raw) {
      return nullptr;
    }
    return PyObject_CallFunctionObjArgs(text_io_wrapper.get(), raw.get(), encoding.get(), Py_None, Py_None, Py_False,
                                        Py_True, nullptr);
  }
};

// -1 with an exception set if sys cannot be read.
int stream_missing(Global name) {
  refs::Borrowed stream = runtime::sys_attribute(name);
  if (!stream) {
    return PyErr_Occurred() ? -1 : 1;
  }
  return stream.get() == Py_None;
}

// Native code writing to the process's standard handle writes to the null
// device too. A stream without a usable descriptor leaves the handle as is.
void redirect_process_handle(PyObject* stream, int which) {
  Ref fd = Ref::steal(PyObject_CallMethodObjArgs(stream, constants::get(Global::name_fileno), nullptr));
  long value = fd ? PyLong_AsLong(fd.get()) : -1;
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return;
  }
  platform::dup2(static_cast<int>(value), which);
}

}  // namespace

int ensure_standard_streams(StartUp&) {
  Ref null_device = Ref::steal(PyUnicode_FromString(platform::null_device));
  if (!null_device) {
    return -1;
  }
  NullStreamMaker maker{constants::get(Global::name_utf_8), null_device.get(), Ref()};

  struct {
    Global name;
    bool output;
    int standard;
  } const streams[] = {
      {Global::name_stdin, false, 0},
      {Global::name_stdout, true, platform::standard_output},
      {Global::name_stderr, true, platform::standard_error},
  };
  for (const auto& entry : streams) {
    int missing = stream_missing(entry.name);
    if (missing < 0) {
      return -1;
    }
    if (!missing) {
      continue;
    }
    Ref stream = Ref::steal(entry.output ? maker.open_output() : maker.open_input());
    if (!stream || runtime::set_sys_attribute(entry.name, stream.get()) < 0) {
      return -1;
    }
    if (entry.output) {
      redirect_process_handle(stream.get(), entry.standard);
    }
  }
  return 0;
}

}  // namespace launcher
