/*
 * Builds one compiled function, pair(a, b=None), and checks that Python code can treat it like a
 * plain function and, through a class attribute, like a plain method. Its native body only packs
 * its two arguments, so the results show how the call was laid out: defaults filled in, self
 * placed first. The module, function and namespace are made once and shared, so a test that alters
 * the function must put it back. Separate cases cover failed calls and comparisons between types
 * that are not compiled ones.
 */
#include <gtest/gtest.h>

#include "runtime/function.h"
#include "support.h"

#include "refs/errors.h"

namespace runtime_test {
namespace {

// Native code of `pair(a, b=None)`: returns its arguments as a tuple.
PyObject* return_arguments(PyObject*, PyObject* const* args) { return PyTuple_Pack(2, args[0], args[1]); }

class CompiledFunctionTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new_module("compiled_fixture").release();
    Ref code = new_code("pair", 2, "a b", "/nonexistent/compiled_fixture.py");
    Ref name = Ref::steal(PyUnicode_InternFromString("pair"));
    Ref doc = Ref::steal(PyUnicode_FromString("Pairs its arguments."));
    Ref defaults = Ref::steal(PyTuple_Pack(1, Py_None));
    // The spec only points at objects owned by local Refs, which are released when this function
    // ends, so make_function must hold on to what the later tests read.
    runtime::FunctionSpec shape{return_arguments, name.get(), reinterpret_cast<PyCodeObject*>(code.get()),
                                module_,          doc.get(),  defaults.get()};
    function_ = runtime::make_function(shape);
    ASSERT_NE(function_, nullptr) << take_error_text();
    PyModule_AddObjectRef(module_, "pair", function_);
    namespace_ = new_namespace().release();
    PyDict_SetItemString(namespace_, "f", function_);
    PyDict_SetItemString(namespace_, "fixture_module", module_);
    // Storing f as a class attribute makes attribute access on h go through its descriptor, which
    // yields the bound method.
    ASSERT_EQ(run(namespace_,
                  "import inspect, types\n"
                  "class Holder:\n"
                  "    method = f\n"
                  "h = Holder()\n"),
              "");
  }

  static PyObject* module_;
  static PyObject* function_;
  static PyObject* namespace_;
};

PyObject* CompiledFunctionTest::module_ = nullptr;
PyObject* CompiledFunctionTest::function_ = nullptr;
PyObject* CompiledFunctionTest::namespace_ = nullptr;

struct Case {
  const char* expression;
  const char* expected;
};

// The type has its own name, yet compares equal to types.FunctionType in both operand orders, and
// isinstance agrees, so code that tests for functions either way keeps working.
TEST_F(CompiledFunctionTest, BehavesAsAFunction) {
  const Case cases[] = {
      {"f(1, 2)", "(1, 2)"},
      {"f(1)", "(1, None)"},
      {"f(*range(2))", "(0, 1)"},
      {"f.__name__, f.__qualname__", "('pair', 'pair')"},
      {"f.__doc__", "'Pairs its arguments.'"},
      {"f.__module__", "'compiled_fixture'"},
      {"f.__code__.co_name, f.__code__.co_varnames, f.__code__.co_argcount", "('pair', ('a', 'b'), 2)"},
      {"f.__globals__ is fixture_module.__dict__", "True"},
      {"f.__builtins__ is __builtins__.__dict__", "True"},
      {"f.__defaults__, f.__kwdefaults__, f.__annotations__", "((None,), None, {})"},
      {"(setattr(f, 'tag', 3), f.__dict__)[1]", "{'tag': 3}"},
      {"repr(f).startswith('<function pair at 0x')", "True"},
      {"type(f).__name__", "'compiled_function'"},
      {"type(f) == types.FunctionType, type(f) != types.FunctionType", "(True, False)"},
      {"types.FunctionType == type(f)", "True"},
      {"isinstance(f, types.FunctionType), inspect.isfunction(f)", "(True, True)"},
      {"inspect.signature(f)", "<Signature (a, b=None)>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(namespace_, c.expression), c.expected) << c.expression;
  }
}

TEST_F(CompiledFunctionTest, ReplacedDefaultsApplyToLaterCalls) {
  // The defaults are read at call time, so f('a') gives ('a', 'b'). The last statement restores
  // (None,) for the tests that share f.
  EXPECT_EQ(run(namespace_, "f.__defaults__ = ('b',)\nresult = f('a')\nf.__defaults__ = (None,)\n"), "");
  EXPECT_EQ(evaluate(namespace_, "result"), "('a', 'b')");
}

TEST_F(CompiledFunctionTest, BindsAsMethod) {
  // Self counts as a positional argument: h.method(1, 2) passes three to a function taking two.
  // Two lookups of h.method must be equal and hash alike, while a method bound to another Holder
  // must differ.
  const Case cases[] = {
      {"h.method(5)[0] is h, h.method(5)[1]", "(True, 5)"},
      {"type(h.method).__name__", "'compiled_method'"},
      {"type(h.method) == types.MethodType, inspect.ismethod(h.method)", "(True, True)"},
      {"h.method.__self__ is h, h.method.__func__ is f", "(True, True)"},
      {"h.method.__doc__, h.method.__name__", "('Pairs its arguments.', 'pair')"},
      {"h.method == h.method, h.method != h.method", "(True, False)"},
      {"h.method == Holder().method", "False"},
      {"hash(h.method) == hash(h.method)", "True"},
      {"Holder.method is f", "True"},
      {"repr(h.method).startswith('<bound method pair of <Holder object')", "True"},
      {"getattr(h, 'method')(7)[1]", "7"},
      {"h.method(1, 2)", "raised TypeError: pair() takes 2 positional arguments but 3 were given"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(namespace_, c.expression), c.expected) << c.expression;
  }
}

// A GUI toolkit retries a slot with fewer arguments only when the call fails
// with a TypeError that carries no traceback, i.e. failed before running.
TEST_F(CompiledFunctionTest, WrongCallFailsCleanlyBeforeRunning) {
  struct CallCase {
    Py_ssize_t positional;
    bool with_keyword;
    const char* message;
  };
  // With one positional argument and the keyword b, both parameters have a value, and the call is
  // still refused because it names b.
  const CallCase cases[] = {
      {0, false, "pair() takes 2 positional arguments but 0 were given"},
      {3, false, "pair() takes 2 positional arguments but 3 were given"},
      {1, true, "pair() takes no keyword arguments"},
  };
  PyObject* const args[] = {Py_None, Py_None, Py_None, Py_None};
  // Vectorcall takes keyword values from the same array after the positional ones, so here args[1]
  // is the value of b.
  Ref keyword_names = Ref::steal(Py_BuildValue("(s)", "b"));
  for (const CallCase& c : cases) {
    PyObject* names = c.with_keyword ? keyword_names.get() : nullptr;
    Ref result = Ref::steal(PyObject_Vectorcall(function_, args, c.positional, names));
    ASSERT_FALSE(result);
    refs::CaughtException error = refs::CaughtException::take();
    EXPECT_EQ(error.type.get(), PyExc_TypeError);
    EXPECT_FALSE(error.traceback);
    EXPECT_EQ(text_of(error.value.get()), c.message);
  }
}

// Guards against the special equality for compiled types leaking into other type comparisons:
// unequal types stay unequal, and ordering two types still raises TypeError.
TEST(TypeComparisonTest, LeavesOtherComparisonsAlone) {
  Ref globals = new_namespace();
  ASSERT_EQ(run(globals.get(), "import types\ndef plain(): pass\nclass K: pass\n"), "");
  const Case cases[] = {
      {"type(plain) == types.FunctionType", "True"},
      {"int == int, int == float, int != float", "(True, False, True)"},
      {"types.FunctionType == types.MethodType", "False"},
      {"type(len) == types.BuiltinFunctionType", "True"},
      {"K == K, K == object, K == 3", "(True, False, False)"},
      {"int < float", "raised TypeError: '<' not supported between instances of 'type' and 'type'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(globals.get(), c.expression), c.expected) << c.expression;
  }
}

}  // namespace
}  // namespace runtime_test
