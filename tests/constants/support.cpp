/*
 * Turns value lists or raw bytes into loaded tables, and judges the decoded objects against
 * expressions that the embedded runtime evaluates itself. The runtime must be running before any
 * of this is used; the builtins module and the globals for expressions are fetched once and kept
 * for the whole process. Code that is expected to abort goes through a forked child instead:
 * output is flushed, the child's two output streams are sent into pipes, and the parent reads both
 * to the end before it collects the exit status.
 */
#include "support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>

namespace constants_test {
namespace {

// An empty result means that a Python error is set, which evaluate() prints.
Ref evaluation_globals() {
  Ref globals = Ref::steal(PyDict_New());
  refs::Borrowed builtins = PyEval_GetBuiltins();
  if (PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0) {
    return Ref();
  }
  for (const char* module : {"sys", "types", "math"}) {
    Ref imported = Ref::steal(PyImport_ImportModule(module));
    if (!imported || PyDict_SetItemString(globals.get(), module, imported.get()) < 0) {
      return Ref();
    }
  }
  return globals;
}

// Reads until the end of the pipe, which comes only when every copy of its write end is closed,
// and then closes the descriptor itself.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// Neither the runtime's nor C's buffered output may be copied into the child
// and written twice.
void flush_all_output() {
  Ref flushed = Ref::steal(PyObject_CallMethod(PySys_GetObject("stdout"), "flush", nullptr));
  if (!flushed) {
    PyErr_Print();
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

// The runtime has to be told of the fork before it is used again. Core files are turned off
// because many children abort on purpose. _exit() keeps the child from returning into the test
// runner or running its exit handlers, but it flushes nothing, hence the flush before it.
[[noreturn]] void become_child(int out_pipe[2], int err_pipe[2], const std::function<void()>& body) {
  PyOS_AfterFork_Child();
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  dup2(out_pipe[1], STDOUT_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    close(fd);
  }
  body();
  flush_all_output();
  _exit(0);
}

}  // namespace

PyObject* builtins_module() {
  static PyObject* module = PyImport_ImportModule("builtins");
  return module;
}

PyObject* version_info() { return PySys_GetObject("version_info"); }

Ref evaluate(const char* expression) {
  // The reference is released on purpose of lifetime: the dict stays until the process ends.
  static PyObject* globals = evaluation_globals().release();
  Ref result = globals ? Ref::steal(PyRun_String(expression, Py_eval_input, globals, globals)) : Ref();
  if (!result) {
    PyErr_Print();
  }
  return result;
}

std::string repr(PyObject* object) {
  Ref text = Ref::steal(PyObject_Repr(object));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Print();
  }
  return utf8 ? utf8 : "<no repr>";
}

// Types are compared first because 1, True and 1.0 are equal in Python. Floats are compared by
// their bits, which separates 0.0 from -0.0 and lets a NaN match itself. Elements inside a
// container are compared by Python's own equality.
testing::AssertionResult same_value(PyObject* decoded, PyObject* expected) {
  if (decoded == nullptr || expected == nullptr) {
    return testing::AssertionFailure() << "null object";
  }
  bool same = Py_TYPE(decoded) == Py_TYPE(expected);
  if (same && PyFloat_CheckExact(decoded)) {
    same = std::bit_cast<std::uint64_t>(PyFloat_AS_DOUBLE(decoded)) ==
           std::bit_cast<std::uint64_t>(PyFloat_AS_DOUBLE(expected));
  } else if (same) {
    int equal = PyObject_RichCompareBool(decoded, expected, Py_EQ);
    if (equal < 0) {
      PyErr_Print();
    }
    same = equal == 1;
  }
  if (same) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "decoded " << repr(decoded) << " of type " << Py_TYPE(decoded)->tp_name
                                     << ", expected " << repr(expected) << " of type " << Py_TYPE(expected)->tp_name;
}

// The loader is built from bytes_, so bytes_ must be declared before loader_ in the class. The
// parameter hides the function of the same name, hence the qualified call.
LoadedBlob::LoadedBlob(const std::vector<blob_encoder::Section>& sections, PyObject* version_info)
    : bytes_(blob_encoder::encode_blob(sections)),
      loader_(bytes_, builtins_module(), version_info ? version_info : constants_test::version_info()) {
  for (const blob_encoder::Section& section : sections) {
    counts_[section.name] = section.values.size();
  }
}

// No counts are recorded for raw bytes, so the caller must use the load() that takes a slot count.
LoadedBlob::LoadedBlob(std::vector<std::uint8_t> bytes)
    : bytes_(std::move(bytes)), loader_(bytes_, builtins_module(), version_info()) {}

std::vector<PyObject*> LoadedBlob::load(const char* name) { return load(name, counts_.at(name)); }

// The loader gets a bare pointer and no size, so slot_count must cover every value that the
// section stores.
std::vector<PyObject*> LoadedBlob::load(const char* name, std::size_t slot_count) {
  std::vector<PyObject*> table(slot_count, nullptr);
  last_end_ = loader_.load_section(table.empty() ? nullptr : table.data(), name);
  return table;
}

std::vector<std::uint8_t> one_section_blob(std::vector<blob_encoder::Value> values) {
  return blob_encoder::encode_blob({{"s", std::move(values)}});
}

ChildOutcome run_in_child(const std::function<void()>& body) {
  ChildOutcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    return outcome;
  }
  flush_all_output();
  pid_t child = fork();
  if (child == 0) {
    become_child(out_pipe, err_pipe, body);
  }
  // Until the parent closes its own write ends, read_all() would wait for ever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Small outputs only: both fit in a pipe's buffer, so reading one after the
  // other cannot block the child.
  outcome.out = read_all(out_pipe[0]);
  outcome.err = read_all(err_pipe[0]);
  int status = 0;
  // If the fork failed, the outcome keeps its initial signal and exit code. Otherwise one of the
  // two tells the story: an aborted child has its signal and exit code -1, a normal exit has
  // signal 0.
  if (child > 0 && waitpid(child, &status, 0) == child) {
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return outcome;
}

}  // namespace constants_test
