/*
 * Checks the runtime's name lookups: load_global, import_module and import_from. The helpers
 * reduce a returned reference or a pending exception to one string, so success and failure are
 * compared the same way. The import_from tests use a package written to a temporary directory,
 * whose submodules start out unloaded and are loaded by the tests themselves; its namespace is
 * shared by the suite.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/names.h"
#include "support.h"

#include "refs/errors.h"

namespace runtime_test {
namespace {

// The returned Ref lives until the end of the full expression, so a pointer taken from a temporary
// with .get() is valid only within that statement.
Ref text(const char* value) { return Ref::steal(PyUnicode_InternFromString(value)); }

// repr() of a new reference, or "raised ..." when it is null.
std::string outcome(PyObject* result) {
  // Takes over the reference, so callers can pass a runtime call straight in. A null result is
  // taken to mean a pending exception, which take_error_text turns into text.
  Ref owned = Ref::steal(result);
  if (!owned) {
    return "raised " + take_error_text();
  }
  Ref repr = Ref::steal(PyObject_Repr(owned.get()));
  return PyUnicode_AsUTF8(repr.get());
}

TEST(LoadGlobalTest, LooksInTheModuleThenInBuiltins) {
  Ref globals = new_namespace();
  // len is defined in the module as well, so a lookup that tried builtins first would return the
  // function instead of 'shadowed'.
  ASSERT_EQ(run(globals.get(), "len = 'shadowed'\nvalue = 1\n"), "");
  const char* const cases[][2] = {
      {"value", "1"},
      {"len", "'shadowed'"},
      {"repr", "<built-in function repr>"},
      {"missing_name", "raised NameError: name 'missing_name' is not defined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(runtime::load_global(globals.get(), text(c[0]).get())), c[1]) << c[0];
  }
}

TEST(ImportModuleTest, ImportsThroughBuiltinImport) {
  Ref globals = new_namespace();
  Ref fromlist = Ref::steal(Py_BuildValue("(s)", "path"));
  // Without a fromlist, importing os.path returns the top-level package os, as the import
  // statement does. This call and the next thus both give os, though by different routes.
  EXPECT_EQ(outcome(runtime::import_module(text("os.path").get(), globals.get(), nullptr)), "<module 'os' (frozen)>");
  EXPECT_EQ(outcome(runtime::import_module(text("os").get(), globals.get(), fromlist.get())), "<module 'os' (frozen)>");
  EXPECT_EQ(outcome(runtime::import_module(text("no_such_module_here").get(), nullptr, nullptr)),
            "raised ModuleNotFoundError: No module named 'no_such_module_here'");
}

// A package on disk, so which submodules are loaded is up to the test.
class ImportFromTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/dove-runtime-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::path package = root_ / "dove_import_probe";
    std::filesystem::create_directories(package / "sub_package");
    std::ofstream(package / "__init__.py") << "VALUE = 1\n";
    std::ofstream(package / "sub.py") << "NAME = 'sub'\n";
    std::ofstream(package / "sub_package" / "__init__.py");
    globals_ = new_namespace().release();
    Ref root_text = Ref::steal(PyUnicode_FromString(root_.c_str()));
    PyDict_SetItemString(globals_, "root", root_text.get());
    // Only the package itself is imported here, which leaves sub and sub_package for import_from
    // to load.
    ASSERT_EQ(run(globals_, "import sys, json\nsys.path.insert(0, root)\nimport dove_import_probe\n"), "");
  }

  static void TearDownTestSuite() { std::filesystem::remove_all(root_); }

  static PyObject* global(const char* name) { return PyDict_GetItemString(globals_, name); }

  static std::filesystem::path root_;
  static PyObject* globals_;
};

std::filesystem::path ImportFromTest::root_;
PyObject* ImportFromTest::globals_ = nullptr;

TEST_F(ImportFromTest, TakesAttributesAndImportsMissingSubmodules) {
  PyObject* package = global("dove_import_probe");
  const char* const cases[][2] = {
      {"VALUE", "1"},
      {"sub", "<module 'dove_import_probe.sub' from '"},
      {"sub_package", "<module 'dove_import_probe.sub_package' from '"},
  };
  for (const auto& c : cases) {
    // rfind with position 0 tests for a prefix, since the module reprs end in the random temporary
    // path.
    EXPECT_EQ(outcome(runtime::import_from(package, text(c[0]).get())).rfind(c[1], 0), 0u) << c[0];
  }
  // Loaded, but not (yet) an attribute of the package: the entry in
  // sys.modules is taken, as during a circular import.
  ASSERT_EQ(run(globals_, "del dove_import_probe.sub\n"), "");
  EXPECT_EQ(evaluate(globals_, "'sub' in dir(dove_import_probe)"), "False");
  Ref sub = Ref::steal(runtime::import_from(package, text("sub").get()));
  EXPECT_EQ(sub.get(), PyDict_GetItemString(PyImport_GetModuleDict(), "dove_import_probe.sub"));
}

TEST_F(ImportFromTest, MissingNamesRaiseImportError) {
  // The expected path assumes the standard library of Python 3.11 under /usr/lib.
  EXPECT_EQ(outcome(runtime::import_from(global("json"), text("X").get())),
            "raised ImportError: cannot import name 'X' from 'json' "
            "(/usr/lib/python3.11/json/__init__.py)");
  // An instance without __name__ or __file__ leads to the placeholder texts in the message.
  ASSERT_EQ(run(globals_, "class Plain: pass\nplain = Plain()\n"), "");
  EXPECT_EQ(outcome(runtime::import_from(global("plain"), text("X").get())),
            "raised ImportError: cannot import name 'X' from '<unknown module name>' (unknown location)");

  Ref failed = Ref::steal(runtime::import_from(global("json"), text("X").get()));
  ASSERT_FALSE(failed);
  refs::CaughtException error = refs::CaughtException::take();
  PyDict_SetItemString(globals_, "error", error.value.get());
  EXPECT_EQ(evaluate(globals_, "error.name, error.path"), "('json', '/usr/lib/python3.11/json/__init__.py')");
}

TEST_F(ImportFromTest, OtherErrorsPropagate) {
  // The KeyError raised by __getattr__ must come through unchanged, not be replaced by ImportError
  // as a missing attribute is.
  ASSERT_EQ(run(globals_,
                "class Strict:\n"
                "    def __getattr__(self, name):\n"
                "        raise KeyError(name)\n"
                "strict = Strict()\n"),
            "");
  EXPECT_EQ(outcome(runtime::import_from(global("strict"), text("X").get())), "raised KeyError: 'X'");
}

}  // namespace
}  // namespace runtime_test
