/*
 * Writes a last message to standard output and ends the process, by one of two routes.
 * abort_with_line uses C stdio alone and needs no working runtime; report_and_abort goes through
 * the runtime's print and falls back to C stdio when that fails. The other two functions supply a
 * fixed text to one of these.
 */
#include "constants/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "refs/ref.h"

namespace constants {
namespace {

using refs::Ref;

constexpr std::size_t report_buffer_size = 4096;

// False with the runtime's error set when the message could not be printed
// and flushed. A missing or None sys.stdout counts as failure: print would
// silently drop the text.
bool print_through_runtime(PyObject* builtins_module, const char* message) {
  PyObject* out = refs::Borrowed(PySys_GetObject("stdout")).get();
  bool has_stdout = out != nullptr && out != Py_None;
  if (!has_stdout) {
    PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
  }
  // Each step runs only if the one before it succeeded, so the first failure's exception is still
  // pending on return.
  Ref print = has_stdout ? Ref::steal(PyObject_GetAttrString(builtins_module, "print")) : Ref();
  // A message cut at 4095 bytes can end inside a UTF-8 character; "replace" still decodes it,
  // where strict decoding would fail.
  Ref text = print ? Ref::steal(PyUnicode_DecodeUTF8(message, std::strlen(message), "replace")) : Ref();
  Ref keywords = text ? Ref::steal(Py_BuildValue("{s:s,s:O}", "end", "", "file", out)) : Ref();
  PyObject* arguments[] = {text.get()};
  Ref printed = keywords ? Ref::steal(PyObject_VectorcallDict(print.get(), arguments, 1, keywords.get())) : Ref();
  Ref flushed = printed ? Ref::steal(PyObject_CallMethod(out, "flush", nullptr)) : Ref();
  return static_cast<bool>(flushed);
}

}  // namespace

void abort_with_line(const char* line) {
  std::puts(line);
  platform::abort_process();
}

void abort_corrupted_blob() { abort_with_line("Error, corrupted constants object"); }

void report_and_abort(PyObject* builtins_module, const char* format, ...) {
  char message[report_buffer_size];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (!print_through_runtime(builtins_module, message)) {
    PyErr_Print();
    std::fputs(message, stdout);
  }
  platform::abort_process();
}

void abort_unmade_value(PyObject* builtins_module) {
  // Needs a pending exception; printing clears it, so the report starts without one.
  PyErr_Print();
  report_and_abort(builtins_module, "Cannot make constant value\n");
}

}  // namespace constants
