// The description's text made natively must be json's own indented text,
// byte for byte, for every value: the plain kinds through the native writer,
// everything else (and json's errors) through json.dumps itself.
#include "app/indented_json.h"
#include "python_helpers.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using refs::Ref;

constexpr const char* python_helpers = R"(
import json

class Listed(list):
    def __iter__(self):
        return iter(reversed(list.__iter__(self)))

class Mapped(dict):
    def items(self):
        return reversed(list(dict.items(self)))

class Number(float):
    def __repr__(self):
        return "not json's"

def nested(depth, leaf):
    value = leaf
    for _ in range(depth):
        value = [value, {}]
    return value

def cyclic():
    value = {"a": []}
    value["a"].append(value)
    return value

def replaced_dumps(value, **keywords):
    return "replaced"
)";

// The text, or the error as "type: message".
std::string outcome(const Ref& text) {
  if (!text) {
    return app_test::take_error_text();
  }
  const char* utf8 = PyUnicode_AsUTF8(text.get());
  return utf8 != nullptr ? utf8 : app_test::take_error_text();
}

class IndentedJson : public app_test::WithPythonHelpers<IndentedJson> {
 public:
  static constexpr const char* helpers = python_helpers;
};

// Values that the fast way must write as json does, and values it must hand
// to json.dumps (subclasses, tuples, other keys, deep or cyclic nesting,
// what json cannot write), whose outcome must then be json's, errors too.
const char* const values[] = {
    R"({"Name": "x", "Version": 7, "Layers": [{"LayerIndex": 0, "ExposureTimeInMS": 2.675}], "Exact": True,
        "Nothing": None})",
    R"({})",
    R"([])",
    R"({"a": {}, "b": [], "c": [[]], "d": [{}], "e": {"f": {}}})",
    R"({"brackets": "[{,}]: \"quoted\" \\ back", "tail\\": "\\", "q\"": "\"[", "": ""})",
    R"({"escaped": "say \"[1, 2], {}\" twice", "list": ["\"", "[", "\\", "]"]})",
    R"({"ctl": "\n\t\r\x00\x1f", "text": "bracket \u2014 \u00dcn\u00efcode \U0001F600", "lone": "\ud800"})",
    R"([0.1, 2.675, 1e-07, 1e+308, 1.7976931348623157e+308, -0.0, float("nan"), float("inf"), -float("inf")])",
    R"([10 ** 30, -10 ** 30, 0, -7, True, False, None, 1.0, 12345678901234567890.0])",
    R"([2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 1e16, 1e15, 9999999999999998.0, 5e-324, 1e22,
        0.1 + 0.2, -1e-05, 0.0001, 123456789012345678.0, 2.5e-300, 1.5])",
    R"({"\x7f\u2028\uffff": "\x7f\u2028\uffff\U00010000\U0010ffff", "\ud83d\ude00": "\udfff\ud800x"})",
    R"("just a string")",
    R"(3.5)",
    R"(nested(99, 1))",
    R"(nested(150, 1))",
    R"({"t": (1, [2, (3,)])})",
    R"({1: "int key", 2.5: "float key", True: "bool key", None: "none key"})",
    R"({"l": Listed([1, 2, 3])})",
    R"(Mapped(a=1, b=2))",
    R"([Number(1.5)])",
    R"({"s": {1, 2}})",
    R"({(1, 2): "tuple key"})",
    R"(cyclic())",
    R"(10 ** 5000)",
    // Texts of several of the writer's pieces: many small writes, and one write longer than a piece.
    R"([{"LayerIndex": i, "Z": i * 0.1, "Name": "x" * (i % 300)} for i in range(20000)])",
    R"({"Notes": "y" * 600000, "tail": [1, 2.5]})",
};

TEST_F(IndentedJson, WritesJsonsOwnIndentedTextForEveryValue) {
  Ref dumps = Ref::steal(PyObject_GetAttrString(json_, "dumps"));
  Ref fast = app::indented_dumps(dumps.get(), json_);
  ASSERT_TRUE(fast) << app_test::take_error_text();
  Ref indent = Ref::steal(Py_BuildValue("{s:i}", "indent", 4));
  for (const char* expression : values) {
    SCOPED_TRACE(expression);
    Ref value = evaluate(expression);
    ASSERT_TRUE(value);
    Ref arguments = Ref::steal(PyTuple_Pack(1, value.get()));
    std::string expected = outcome(Ref::steal(PyObject_Call(dumps.get(), arguments.get(), indent.get())));
    std::string made = outcome(Ref::steal(PyObject_CallOneArg(fast.get(), value.get())));
    EXPECT_EQ(made, expected);
  }
}

// A json.dumps that is not json's own is called as it is: the fast way
// would write json's text where the replacement writes its own.
TEST_F(IndentedJson, LeavesAReplacedDumpsToItself) {
  PyObject* replaced = PyDict_GetItemString(namespace_, "replaced_dumps");  // borrowed
  EXPECT_FALSE(app::indented_dumps(replaced, json_));
  Ref loads = Ref::steal(PyObject_GetAttrString(json_, "loads"));
  EXPECT_FALSE(app::indented_dumps(loads.get(), json_));
  Ref dumps = Ref::steal(PyObject_GetAttrString(json_, "dumps"));
  Ref other_module = Ref::steal(PyImport_ImportModule("io"));
  EXPECT_FALSE(app::indented_dumps(dumps.get(), other_module.get()));
  EXPECT_FALSE(PyErr_Occurred());
}

// The native float text against float.__repr__ itself: random bit patterns
// over the whole range, and the values around each place where repr changes
// its layout (a power of ten, from 1e-6 to 1e18) and around short decimals.
TEST_F(IndentedJson, WritesFloatsAsFloatRepr) {
  std::vector<double> samples = {0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                 0.1, 0.2, 0.3, 2.675, 1e-5, 1e-4, 1e15, 1e16, 1e17, 123456789.0};
  std::mt19937_64 random(20261231);
  for (int i = 0; i < 200000; ++i) {
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) {
      samples.push_back(value);
    }
  }
  for (int power = -6; power <= 18; ++power) {
    double base = std::pow(10.0, power);
    double below = base;
    double above = base;
    for (int step = 0; step < 200; ++step) {
      samples.insert(samples.end(), {below, above, -below, base * (1 + step) / 7, std::round(base * step) / 100});
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, INFINITY);
    }
  }
  for (int thousandth = 0; thousandth < 20000; ++thousandth) {
    samples.push_back(thousandth / 1000.0 + 2.675);
  }
  int differences = 0;
  for (double value : samples) {
    std::string made;
    app::float_repr_text(value, made);
    Ref number = Ref::steal(PyFloat_FromDouble(value));
    std::string expected = outcome(Ref::steal(PyObject_Repr(number.get())));
    if (made != expected && ++differences <= 5) {
      ADD_FAILURE() << "float.__repr__ gives " << expected << ", the native text " << made;
    }
  }
  EXPECT_EQ(differences, 0) << "of " << samples.size() << " doubles";
}

}  // namespace
