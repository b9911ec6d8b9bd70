// What the application's unit tests share: the pending error as text, and a
// suite fixture whose Python helpers run once in a namespace of its own.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "refs/errors.h"
#include "refs/ref.h"

namespace app_test {

// The pending exception as "type: message", taken; empty when none is set.
inline std::string take_error_text() {
  if (!PyErr_Occurred()) {
    return "";
  }
  refs::CaughtException error = refs::CaughtException::take();
  refs::Ref text = error.value ? refs::Ref::steal(PyObject_Str(error.value.get())) : refs::Ref();
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  std::string shown = std::string(error.type ? reinterpret_cast<PyTypeObject*>(error.type.get())->tp_name : "?") +
                      ": " + (utf8 ? utf8 : "?");
  PyErr_Clear();
  return shown;
}

// What every suite's helpers may call: a reading less what the conversion
// removes, where present, so that a description pandas mangled still reaches
// the check.
inline constexpr const char* shared_helpers = R"(
def removed(description):
    if isinstance(description, dict):
        layers = description.get("Layers")
        if isinstance(layers, list):
            for layer in layers:
                if isinstance(layer, dict):
                    layer.pop("LayerStartPosZInUM", None)
        description.pop("Recipe", None)
    return description
)";

// `Suite` (the test class itself) gives its helpers' source as
// `Suite::helpers`; each suite gets its own namespace, with the shared
// helpers, and json.
template <typename Suite>
class WithPythonHelpers : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    json_ = PyImport_ImportModule("json");
    namespace_ = PyDict_New();
    PyDict_SetItemString(namespace_, "__builtins__", PyEval_GetBuiltins());
    refs::Ref shared = refs::Ref::steal(PyRun_String(shared_helpers, Py_file_input, namespace_, namespace_));
    refs::Ref done = shared ? refs::Ref::steal(PyRun_String(Suite::helpers, Py_file_input, namespace_, namespace_))
                            : refs::Ref();
    ASSERT_TRUE(json_ && done) << take_error_text();
  }

  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << take_error_text(); }

  static refs::Ref evaluate(const char* expression) {
    refs::Ref value = refs::Ref::steal(PyRun_String(expression, Py_eval_input, namespace_, namespace_));
    EXPECT_TRUE(value) << expression << ": " << take_error_text();
    return value;
  }

  static inline PyObject* json_ = nullptr;
  static inline PyObject* namespace_ = nullptr;
};

}  // namespace app_test
