// What the start-up calls leave behind: the builtins class, the kept
// builtins, the compiled types, the finder and the library patches.
#include <gtest/gtest.h>

#include "runtime/compiled_types.h"
#include "runtime/function.h"
#include "runtime/kept.h"
#include "runtime/startup.h"
#include "support.h"

namespace runtime_test {
namespace {

// One check for expect_all: expected holds the Python repr of the result, so strings keep their
// quotes and a pair shows as a tuple. An expression meant to fail expects "raised", the
// exception's type and its message.
struct Case {
  const char* expression;
  const char* expected;
};

// The cases run in order in one namespace, so an expression that advances or closes a generator
// changes what later cases see. EXPECT_EQ lets the rest run after a mismatch, and each failure
// prints its expression.
void expect_all(PyObject* globals, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate(globals, c.expression), c.expected) << c.expression;
  }
}

// An empty error text means that the statements ran to the end. The check is an EXPECT because
// gtest's ASSERT macros return without a value, which a function returning a Ref cannot do.
Ref namespace_with(const char* statements) {
  Ref globals = new_namespace();
  std::string error = run(globals.get(), statements);
  EXPECT_EQ(error, "");
  return globals;
}

// For each name, the kept slot must equal the builtins entry at first, follow an assignment to the
// replacement, and follow the assignment back.
TEST(BuiltinsClassTest, AssignmentRefreshesTheKeptOpenPrintAndImport) {
  Ref globals = namespace_with("import builtins, types\nreplacement = object()\n");
  expect_all(globals.get(),
             {{"type(builtins).__name__, isinstance(builtins, types.ModuleType)", "('compiled_module', True)"}});
  // A borrowed reference: the globals dict keeps the object alive for the whole loop.
  PyObject* replacement = PyDict_GetItemString(globals.get(), "replacement");
  struct Slot {
    const char* name;
    // A pointer to member, so that one loop can check three different fields of the kept builtins.
    PyObject* runtime::Kept::*slot;
  };
  const Slot slots[] = {
      {"open", &runtime::Kept::builtin_open},
      {"print", &runtime::Kept::builtin_print},
      {"__import__", &runtime::Kept::builtin_import},
  };
  for (const Slot& s : slots) {
    // Needed after the swap, when neither the builtins entry nor the kept slot points to the
    // original any longer.
    Ref original = Ref::borrow(runtime::kept().*s.slot);
    EXPECT_EQ(original.get(), PyDict_GetItemString(runtime::kept().builtins_dict, s.name)) << s.name;
    // Set as an attribute of the module, not written into its dict: a plain dict write would
    // bypass the module class's attribute setter and leave the refresh untested.
    ASSERT_EQ(PyObject_SetAttrString(runtime::kept().builtins_module, s.name, replacement), 0);
    EXPECT_EQ(runtime::kept().*s.slot, replacement) << s.name;
    // Puts the real builtin back, as later tests in this process still import modules; it also
    // shows that the slot follows a second assignment.
    ASSERT_EQ(PyObject_SetAttrString(runtime::kept().builtins_module, s.name, original.get()), 0);
    EXPECT_EQ(runtime::kept().*s.slot, original.get()) << s.name;
  }
}

// Start-up needs each of these in builtins, and fails without an exception of
// its own when one is gone.
TEST(KeptTest, KeepingTheBuiltinsFailsWhenOneIsMissing) {
  for (const char* name : {"type", "len", "range", "repr", "int", "iter", "open", "__import__", "print"}) {
    SCOPED_TRACE(name);
    PyObject* builtins = runtime::kept().builtins_dict;
    // Looked up before the deletion, which drops the dict's own reference to the builtin.
    Ref original = Ref::borrow(PyDict_GetItemString(builtins, name));
    ASSERT_TRUE(original);
    ASSERT_EQ(PyDict_DelItemString(builtins, name), 0);
    EXPECT_EQ(runtime::keep_builtins(), -1);
    EXPECT_FALSE(PyErr_Occurred());
    // Restored before the next pass; otherwise the next failure could come from this name and
    // prove nothing about the one under test.
    ASSERT_EQ(PyDict_SetItemString(builtins, name, original.get()), 0);
  }
  // With every name back the same call succeeds, so the failures above came from the missing names
  // alone.
  EXPECT_EQ(runtime::keep_builtins(), 0);
}

// Checks that the types have been through PyType_Ready and that each one's direct base is the
// matching CPython type.
TEST(CompiledTypesTest, AreReadiedWithTheirBases) {
  struct TypeCase {
    PyTypeObject* type;
    const char* name;
    PyTypeObject* base;
  };
  const TypeCase cases[] = {
      {runtime::compiled_function_type(), "compiled_function", &PyFunction_Type},
      {runtime::compiled_method_type(), "compiled_method", &PyMethod_Type},
      {runtime::compiled_generator_type(), "compiled_generator", &PyGen_Type},
      {runtime::compiled_coroutine_type(), "compiled_coroutine", &PyCoro_Type},
      {runtime::compiled_async_generator_type(), "compiled_async_generator", &PyAsyncGen_Type},
  };
  for (const TypeCase& c : cases) {
    EXPECT_TRUE(PyType_HasFeature(c.type, Py_TPFLAGS_READY)) << c.name;
    EXPECT_STREQ(c.type->tp_name, c.name);
    // Compares the base pointer itself, so a further class in between would fail here even though
    // subtype checks would still pass.
    EXPECT_EQ(c.type->tp_base, c.base) << c.name;
  }
}

TEST(FinderTest, ServesTheCompiledModuleTable) {
  // CPython's own list starts with the built-in, frozen and path finders, so index 2 places this
  // finder after the first two and ahead of the path search.
  Ref globals = namespace_with("import sys\nfinder = sys.meta_path[2]\n");
  // A name outside the table gives None, which lets the import go on to the next finder. For a
  // module in the table, search locations of None mark a plain module, while an empty list marks a
  // package.
  expect_all(globals.get(),
             {
                 {"type(finder).__name__", "'torvex_module_loader'"},
                 {"[type(f).__name__ for f in sys.meta_path].count('torvex_module_loader')", "1"},
                 {"finder.find_spec('json'), finder.find_spec('dove_runtime_probe.x', None)", "(None, None)"},
                 {"finder.find_spec('dove_runtime_probe').origin", "'/nonexistent/dove_runtime_probe.py'"},
                 {"type(finder.find_spec(fullname='dove_runtime_probe').loader).__name__", "'torvex_module_loader'"},
                 {"finder.find_spec('dove_runtime_probe').submodule_search_locations", "None"},
                 {"finder.find_spec('dove_runtime_probe_package').submodule_search_locations", "[]"},
             });
  // Only now do the module bodies run; the find_spec calls above need just the table. Each body
  // stores its entry's name as ran_from and the loader type itself as __loader__, hence the
  // comparison with type(finder) below.
  EXPECT_EQ(run(globals.get(), "import dove_runtime_probe, dove_runtime_probe_package\n"), "");
  expect_all(globals.get(), {
                                {"dove_runtime_probe.ran_from, dove_runtime_probe_package.ran_from",
                                 "('dove_runtime_probe', 'dove_runtime_probe_package')"},
                                {"dove_runtime_probe.__spec__.name, dove_runtime_probe_package.__path__",
                                 "('dove_runtime_probe', [])"},
                                {"dove_runtime_probe.__loader__ is type(finder)", "True"},
                            });
  EXPECT_EQ(runtime::register_finder(), 0);  // once only: still one finder
  expect_all(globals.get(), {{"sum(type(f) is type(finder) for f in sys.meta_path)", "1"}});
}

TEST(FinderTest, ResourceReaderHasNoResources) {
  Ref globals = namespace_with(
      "import sys\nreader = sys.meta_path[2].find_spec('dove_runtime_probe').loader"
      ".get_resource_reader('dove_runtime_probe')\n");
  // Opening a resource and asking for its path both raise FileNotFoundError with the bare resource
  // name as the message.
  expect_all(globals.get(), {
                                {"type(reader).__name__", "'torvex_resource_reader'"},
                                {"list(reader.contents()), reader.is_resource('data.txt')", "([], False)"},
                                {"reader.open_resource('data.txt')", "raised FileNotFoundError: data.txt"},
                                {"reader.resource_path('data.txt')", "raised FileNotFoundError: data.txt"},
                            });
}

TEST(InspectPatchTest, ReportsPlainGeneratorsAndCoroutinesThroughTheOriginal) {
  // Three generators from one function, one left in each state: never advanced, paused at its
  // yield, and closed without having started.
  Ref globals = namespace_with(
      "import inspect\n"
      "def numbers():\n    yield 1\n"
      "async def waiting():\n    pass\n"
      "created, started, finished = numbers(), numbers(), numbers()\n"
      "next(started)\n"
      "finished.close()\n"
      "coroutine = waiting()\n");
  // The replacement is a builtin function whose __self__ belongs to inspect. The complaint about
  // gi_running for an int comes from the attribute access in inspect's Python code, which shows
  // that other objects are passed on to it.
  expect_all(globals.get(),
             {
                 {"type(inspect.getgeneratorstate).__name__, inspect.getgeneratorstate.__name__",
                  "('builtin_function_or_method', 'getgeneratorstate')"},
                 {"inspect.getgeneratorstate.__self__.__module__, inspect.getgeneratorstate.__module__",
                  "('inspect', 'inspect')"},
                 {"[inspect.getgeneratorstate(g) for g in (created, started, finished)]",
                  "['GEN_CREATED', 'GEN_SUSPENDED', 'GEN_CLOSED']"},
                 {"inspect.getgeneratorstate()",
                  "raised TypeError: getgeneratorstate() missing required argument 'object' (pos 1)"},
                 {"inspect.getgeneratorstate(1)", "raised AttributeError: 'int' object has no attribute 'gi_running'"},
                 {"inspect.getcoroutinestate(coroutine)", "'CORO_CREATED'"},
                 {"(coroutine.close(), inspect.getcoroutinestate(coroutine))[1]", "'CORO_CLOSED'"},
                 {"inspect.getcoroutinestate(1, 2)",
                  "raised TypeError: getcoroutinestate() takes at most 1 argument (2 given)"},
             });
}

// This program makes no compiled generators or coroutines; a runtime one
// given the compiled class (same layout) stands in for one while in scope.
class AsCompiled {
 public:
  // Py_SET_TYPE only swaps the type pointer and adjusts no reference counts, so the destructor has
  // to undo it exactly.
  AsCompiled(PyObject* object, PyTypeObject* type) : object_(object), original_(Py_TYPE(object)) {
    Py_SET_TYPE(object_, type);
  }
  // Runs before the object is freed, provided that the guard is declared after the namespace that
  // owns the object; deallocation then goes through the original type.
  ~AsCompiled() { Py_SET_TYPE(object_, original_); }

 private:
  // Not owned: the object must outlive the guard.
  PyObject* object_;
  PyTypeObject* original_;
};

TEST(InspectPatchTest, ReportsCompiledGeneratorsAndCoroutines) {
  // The generator and the coroutine look themselves up as globals and ask for their own state,
  // because the running state can be seen only from inside their bodies.
  Ref globals = namespace_with(
      "import inspect, types\n"
      "class Pause:\n"
      "    def __await__(self):\n"
      "        yield\n"
      "def numbers():\n"
      "    yield inspect.getgeneratorstate(generator)\n"
      "async def waiting():\n"
      "    await Pause()\n"
      "    return inspect.getcoroutinestate(coroutine)\n"
      "async def ticks():\n"
      "    yield 1\n"
      "generator, coroutine, async_generator = numbers(), waiting(), ticks()\n");
  // Declared after globals, so the guards are destroyed first and the original types are back
  // before the namespace releases the objects.
  AsCompiled generator(PyDict_GetItemString(globals.get(), "generator"), runtime::compiled_generator_type());
  AsCompiled coroutine(PyDict_GetItemString(globals.get(), "coroutine"), runtime::compiled_coroutine_type());
  AsCompiled async_generator(PyDict_GetItemString(globals.get(), "async_generator"),
                             runtime::compiled_async_generator_type());
  // Order matters, as each step moves the object on: next() yields the state seen from inside,
  // which leaves the generator suspended, and close() then ends it. The first send(None) stops the
  // coroutine at the yield in Pause.
  expect_all(globals.get(),
             {
                 {"type(generator).__name__, type(generator) == types.GeneratorType", "('compiled_generator', True)"},
                 {"type(coroutine) == types.CoroutineType", "True"},
                 {"type(async_generator) == types.AsyncGeneratorType", "True"},
                 {"inspect.getgeneratorstate(generator)", "'GEN_CREATED'"},
                 {"next(generator)", "'GEN_RUNNING'"},
                 {"inspect.getgeneratorstate(object=generator)", "'GEN_SUSPENDED'"},
                 {"(generator.close(), inspect.getgeneratorstate(generator))[1]", "'GEN_CLOSED'"},
                 {"inspect.getcoroutinestate(coroutine)", "'CORO_CREATED'"},
                 {"(coroutine.send(None), inspect.getcoroutinestate(coroutine))[1]", "'CORO_SUSPENDED'"},
             });
  // The second send resumes the coroutine after Pause and lets it return, so its own view of its
  // state arrives as the value of StopIteration. Catching that takes statements, which an
  // expression case cannot hold.
  EXPECT_EQ(run(globals.get(),
                "try:\n"
                "    coroutine.send(None)\n"
                "except StopIteration as stop:\n"
                "    running = stop.value\n"),
            "");
  expect_all(globals.get(),
             {
                 {"running, inspect.getcoroutinestate(object=coroutine)", "('CORO_RUNNING', 'CORO_CLOSED')"},
             });
}

// Native code of a compiled generator function; never called here.
PyObject* not_called(PyObject*, PyObject* const*) { Py_RETURN_NONE; }

TEST(TypesPatchTest, MarksCompiledGeneratorFunctionsAndDelegates) {
  Ref module = new_module("types_fixture");
  Ref code = new_code("numbers", 0, "", "/nonexistent/types_fixture.py");
  auto* code_object = reinterpret_cast<PyCodeObject*>(code.get());
  // Set by hand, since the code object is built directly and not compiled from a body with a
  // yield.
  code_object->co_flags |= CO_GENERATOR;
  Ref name = Ref::steal(PyUnicode_InternFromString("numbers"));
  runtime::FunctionSpec shape{not_called, name.get(), code_object, module.get(), nullptr, nullptr};
  Ref function = Ref::steal(runtime::make_function(shape));
  ASSERT_TRUE(function) << take_error_text();
  Ref globals = namespace_with("import types\ndef plain():\n    yield 1\n");
  PyDict_SetItemString(globals.get(), "compiled", function.get());
  // The plain generator function comes back as the same object with 0x100, CO_ITERABLE_COROUTINE,
  // set in its code flags. The compiled function is only required to give something callable.
  expect_all(
      globals.get(),
      {
          {"type(types.coroutine).__name__, types.coroutine.__name__", "('builtin_function_or_method', 'coroutine')"},
          {"types.coroutine(plain) is plain, bool(plain.__code__.co_flags & 0x100)", "(True, True)"},
          {"types.coroutine(func=plain) is plain", "True"},
          {"callable(types.coroutine(compiled))", "True"},
          {"types.coroutine(1)", "raised TypeError: types.coroutine() expects a callable"},
      });
  // Read through the pointer taken before the call, so the flag must have been set on this very
  // code object and not on a copy of it.
  EXPECT_TRUE(code_object->co_flags & CO_ITERABLE_COROUTINE);
}

TEST(GeneratorWrapperPatchTest, AcceptsObjectsWithGeneratorCode) {
  // GeneratorLike is no generator, but its gi_code carries 0x20, the CO_GENERATOR flag, and that
  // is enough for the patched wrapper.
  Ref globals = namespace_with(
      "import sys, types\n"
      "class Code:\n    co_flags = 0x20\n"
      "class GeneratorLike:\n    gi_code = Code()\n"
      "def numbers():\n    yield 1\n");
  // Python mangles __isgen with the name of the class whose body uses it, so the attribute keeps
  // the _GeneratorWrapper prefix although the class now in place is named
  // GeneratorWrapperEnhanced. An object without gi_code gives False and no exception.
  expect_all(globals.get(), {
                                {"'torvex_types_patch' in sys.modules", "False"},
                                {"types._GeneratorWrapper.__name__", "'GeneratorWrapperEnhanced'"},
                                {"types._GeneratorWrapper(GeneratorLike())._GeneratorWrapper__isgen", "True"},
                                {"types._GeneratorWrapper(object())._GeneratorWrapper__isgen", "False"},
                                {"types._GeneratorWrapper(numbers())._GeneratorWrapper__isgen", "True"},
                            });
}

}  // namespace
}  // namespace runtime_test
