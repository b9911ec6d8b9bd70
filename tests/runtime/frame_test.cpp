/*
 * Runs a native function that pushes a runtime::Frame and checks that Python sees it as an
 * ordinary frame. Python's `outer` calls `native_step`, which calls back into Python's `probe`;
 * probe inspects its caller or raises, and the tests compare the recorded frame data, traceback
 * entries and printed reports. The fixture module and its globals are shared by the whole suite,
 * so names set by one test, such as kept_caller, stay there for the next. Further tests use a
 * Frame directly and count the reusable traceback objects.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/frame.h"
#include "runtime/function.h"
#include "runtime/names.h"
#include "runtime/tracebacks.h"
#include "support.h"

#include "refs/errors.h"

namespace runtime_test {
namespace {

constexpr char fixture_file[] = "/nonexistent/frame_fixture.py";

// Python code around the native function: `outer` calls it, it calls `probe`,
// which looks back at its caller and fails on request.
constexpr char fixture_source[] =
    "import gc, inspect, sys, traceback\n"
    "\n"
    "def probe(value):\n"
    "    global kept_caller\n"
    "    kept_caller = caller = sys._getframe(1)\n"
    "    if value == 'fail':\n"
    "        raise ValueError('probe failed')\n"
    "    gc.collect()\n"
    "    try:\n"
    "        caller.clear()\n"
    "    except RuntimeError as error:\n"
    "        cleared = str(error)\n"
    "    return {\n"
    "        'caller': (caller.f_code.co_name, caller.f_code.co_filename, caller.f_lineno),\n"
    "        'stack': [(entry.function, entry.lineno) for entry in inspect.stack()[1:3]],\n"
    "        'frame info': tuple(inspect.getframeinfo(caller))[:3],\n"
    "        'locals': caller.f_locals,\n"
    "        'clear': cleared,\n"
    "    }\n"
    "\n"
    "def outer(value):\n"
    "    return native_step(value)\n";

// native_step(value), with the local `note`: pushes its frame, stands on
// line 42 and calls probe(value).
PyObject* native_step(PyObject* function, PyObject* const* args) {
  auto* base = reinterpret_cast<PyFunctionObject*>(function);
  runtime::Frame frame(reinterpret_cast<PyCodeObject*>(base->func_code), base->func_globals, nullptr);
  if (!frame.valid()) {
    return nullptr;
  }
  // set_local receives a reference of its own; args[0] is borrowed from the caller, hence the
  // Py_NewRef, while the new string is handed over as it is.
  frame.set_local(0, Py_NewRef(args[0]));
  frame.set_local(1, PyUnicode_FromString("set natively"));
  // The line must be set before the call, since probe reads it through f_lineno and the traceback
  // entry reports it.
  frame.set_line(42);
  Ref probe_name = Ref::steal(PyUnicode_InternFromString("probe"));
  Ref probe = Ref::steal(runtime::load_global(base->func_globals, probe_name.get()));
  Ref result = probe ? Ref::steal(PyObject_CallOneArg(probe.get(), args[0])) : Ref();
  // The entry has to be added while the frame is still in place and the exception pending; it puts
  // native_step between outer and probe in the traceback.
  if (!result) {
    frame.add_traceback_entry();
  }
  return result.release();
}

class FrameTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The released module reference is not dropped again, which keeps the borrowed globals_
    // dictionary valid through the suite.
    module_ = new_module("frame_fixture").release();
    globals_ = PyModule_GetDict(module_);
    Ref code = new_code("native_step", 1, "value note", fixture_file);
    Ref function = Ref::steal(runtime::make_function(native_step_spec(code.get())));
    ASSERT_TRUE(function) << take_error_text();
    PyDict_SetItemString(globals_, "native_step", function.get());
    ASSERT_EQ(run(globals_, fixture_source, fixture_file), "");
  }

  static runtime::FunctionSpec native_step_spec(PyObject* code) {
    // Interned once and held for the process, so the name outlives a FunctionSpec that points to
    // it.
    static PyObject* name = PyUnicode_InternFromString("native_step");
    return runtime::FunctionSpec{native_step, name, reinterpret_cast<PyCodeObject*>(code), module_, nullptr, nullptr};
  }

  // What the runtime prints for the pending exception, as PyErr_Display
  // writes it to sys.stderr.
  static std::string displayed_error() {
    // Taking the exception first clears the error indicator, so that the Python statements below
    // can run; it is then printed into a StringIO put in place of sys.stderr.
    refs::CaughtException error = refs::CaughtException::take();
    EXPECT_EQ(run(globals_, "import io\nreport = io.StringIO()\nsaved_stderr, sys.stderr = sys.stderr, report\n"), "");
    PyErr_Display(error.type.get(), error.value.get(), error.traceback.get());
    EXPECT_EQ(run(globals_, "sys.stderr = saved_stderr\nprinted = report.getvalue()\n"), "");
    return text_of(PyDict_GetItemString(globals_, "printed"));
  }

  static PyObject* call_from_native(const char* function, const char* argument) {
    Ref callable = Ref::borrow(PyDict_GetItemString(globals_, function));
    Ref value = Ref::steal(PyUnicode_FromString(argument));
    return PyObject_CallOneArg(callable.get(), value.get());
  }

  static PyObject* module_;
  static PyObject* globals_;
};

PyObject* FrameTest::module_ = nullptr;
PyObject* FrameTest::globals_ = nullptr;

TEST_F(FrameTest, PythonCodeSeesTheNativeFrame) {
  EXPECT_EQ(run(globals_, "record = outer('ok')\n"), "");
  // inspect.stack()[1:3] leaves out probe itself, so the list begins with the native frame and its
  // caller.
  const char* const checks[][2] = {
      {"record['caller']", "('native_step', '/nonexistent/frame_fixture.py', 42)"},
      {"record['stack']", "[('native_step', 42), ('outer', 22)]"},
      {"record['frame info']", "('/nonexistent/frame_fixture.py', 42, 'native_step')"},
      {"record['locals']", "{'value': 'ok', 'note': 'set natively'}"},
      {"record['clear']", "'cannot clear an executing frame'"},
  };
  for (const auto& check : checks) {
    EXPECT_EQ(evaluate(globals_, check[0]), check[1]) << check[0];
  }
}

TEST_F(FrameTest, FailureShowsTheNativeEntryInTracebacks) {
  // The traceback runs from the module level to outer, native_step and probe, so two tb_next steps
  // from the first entry reach the native frame. Its locals and f_back must still be readable
  // after the call has ended.
  ASSERT_EQ(run(globals_,
                "try:\n"
                "    outer('fail')\n"
                "except ValueError as error:\n"
                "    caught = error\n"
                "entries = traceback.extract_tb(caught.__traceback__)\n"
                "native_frame = caught.__traceback__.tb_next.tb_next.tb_frame\n"),
            "");
  const char* const checks[][2] = {
      {"[(e.name, e.lineno) for e in entries][1:]", "[('outer', 22), ('native_step', 42), ('probe', 7)]"},
      {"entries[2].filename", "'/nonexistent/frame_fixture.py'"},
      {"'  File \"/nonexistent/frame_fixture.py\", line 42, in native_step\\n' in "
       "traceback.format_exception(caught)",
       "True"},
      {"native_frame.f_locals", "{'value': 'fail', 'note': 'set natively'}"},
      {"native_frame.f_back.f_code.co_name, native_frame.f_back.f_lineno", "('outer', 22)"},
  };
  for (const auto& check : checks) {
    EXPECT_EQ(evaluate(globals_, check[0]), check[1]) << check[0];
  }
}

TEST_F(FrameTest, RuntimeErrorReportShowsTheNativeEntry) {
  // Called from C++ with no Python code around it, so the report begins at outer.
  Ref result = Ref::steal(call_from_native("outer", "fail"));
  ASSERT_FALSE(result);
  EXPECT_EQ(displayed_error(),
            "Traceback (most recent call last):\n"
            "  File \"/nonexistent/frame_fixture.py\", line 22, in outer\n"
            "  File \"/nonexistent/frame_fixture.py\", line 42, in native_step\n"
            "  File \"/nonexistent/frame_fixture.py\", line 7, in probe\n"
            "ValueError: probe failed\n");
}

// With the source at hand, the native entry shows its line, and no position
// markers: the native code has no positions to mark.
TEST_F(FrameTest, NativeEntryShowsItsSourceLine) {
  char path[] = "/tmp/dove-frame-source-XXXXXX";
  int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  std::ofstream source(path);
  for (int line = 1; line <= 45; ++line) {
    source << "result = step(" << line << ")\n";
  }
  source.close();
  Ref code = new_code("native_step", 1, "value note", path);
  // Same native code with another code object: the file shown in the report comes from the code
  // object, not from the function's module.
  Ref function = Ref::steal(runtime::make_function(native_step_spec(code.get())));
  ASSERT_TRUE(function) << take_error_text();
  Ref argument = Ref::steal(PyUnicode_FromString("fail"));
  Ref result = Ref::steal(PyObject_CallOneArg(function.get(), argument.get()));
  ASSERT_FALSE(result);
  std::string entry = std::string("  File \"") + path + "\", line 42, in native_step\n    result = step(42)\n";
  EXPECT_EQ(displayed_error(), "Traceback (most recent call last):\n" + entry +
                                   "  File \"/nonexistent/frame_fixture.py\", line 7, in probe\n"
                                   "ValueError: probe failed\n");
  std::remove(path);
}

TEST_F(FrameTest, PopRestoresTheCallersFrame) {
  PyFrameObject* before = PyEval_GetFrame();
  Ref result = Ref::steal(call_from_native("native_step", "ok"));
  ASSERT_TRUE(result) << take_error_text();
  EXPECT_EQ(PyEval_GetFrame(), before);
  // probe kept the native frame; with no caller frame it has no f_back.
  EXPECT_EQ(evaluate(globals_, "kept_caller.f_code.co_name, kept_caller.f_back"), "('native_step', None)");

  EXPECT_EQ(run(globals_, "outer('ok')\n"), "");
  // outer's frame is gone, yet the kept native frame still leads back to it.
  EXPECT_EQ(evaluate(globals_, "kept_caller.f_back.f_code.co_name, kept_caller.f_back.f_back is not None"),
            "('outer', True)");
}

TEST_F(FrameTest, LineAndLocalsReadBack) {
  Ref code = new_code("reader", 0, "first", fixture_file);
  runtime::Frame frame(reinterpret_cast<PyCodeObject*>(code.get()), globals_, nullptr);
  ASSERT_TRUE(frame.valid());
  EXPECT_EQ(frame.line(), 10);  // the code's first line until set
  frame.set_line(77);
  EXPECT_EQ(frame.line(), 77);
  EXPECT_EQ(frame.local(0), nullptr);
  // The new reference goes to the frame, so the test does not release it.
  PyObject* value = PyLong_FromLong(5);
  frame.set_local(0, value);
  EXPECT_EQ(frame.local(0), value);
  EXPECT_EQ(PyEval_GetFrame(), frame.object());
  frame.pop();
  EXPECT_NE(PyEval_GetFrame(), frame.object());
  frame.pop();  // a second pop does nothing
}

TEST_F(FrameTest, FreedTracebacksAreReusedAndBounded) {
  ASSERT_EQ(run(globals_,
                "for _ in range(1500):\n"
                "    try:\n"
                "        raise KeyError\n"
                "    except KeyError:\n"
                "        pass\n"),
            "");
  // 1500 raised exceptions free more tracebacks than the list keeps, and the count stops at 1001.
  EXPECT_EQ(runtime::reusable_traceback_count(), 1001u);
  Ref result = Ref::steal(call_from_native("native_step", "fail"));
  ASSERT_FALSE(result);
  // The native entry came from the kept objects.
  EXPECT_EQ(runtime::reusable_traceback_count(), 1000u);
  // Clearing the error frees two entries, those of native_step and probe. The count goes from 1000
  // back to 1001, and the second one finds the list full.
  PyErr_Clear();
  EXPECT_EQ(runtime::reusable_traceback_count(), 1001u);
}

}  // namespace
}  // namespace runtime_test
