/*
 * Exercises runtime::deep_copy_constant from three sides: whether a constant comes back as a new
 * object or as itself, whether edits to a copy reach the constant, and what an unsupported type
 * raises. The constants are written as Python text and evaluated in a fresh namespace, so a new
 * case needs only a new line.
 */
#include <gtest/gtest.h>

#include "runtime/deep_copy.h"
#include "support.h"

namespace runtime_test {
namespace {

struct CopyCase {
  const char* constant;
  bool shared;  // the constant itself is handed out
};

TEST(DeepCopyTest, CopiesMutableConstantsAndSharesTheRest) {
  const CopyCase cases[] = {
      {"{'a': [1, 2], 'b': {'c': bytearray(b'x')}}", false},
      {"[1, [2, 3], (4, [5])]", false},
      {"(1, [2])", false},
      {"{1, 2, (3, 4)}", false},
      {"bytearray(b'abc')", false},
      {"list[int]", false},
      {"(1, 'two', (3.0, None))", true},
      {"'text'", true},
      {"b'bytes'", true},
      {"12345678901234567890", true},
      {"2.5", true},
      {"3j", true},
      {"True", true},
      {"None", true},
      {"...", true},
      {"NotImplemented", true},
      {"range(3)", true},
      {"slice(1, 2)", true},
      {"int", true},
      {"len", true},
      {"frozenset({1, 2})", true},
      {"int | str", true},
  };
  Ref globals = new_namespace();
  for (const CopyCase& c : cases) {
    Ref constant = Ref::steal(PyRun_String(c.constant, Py_eval_input, globals.get(), globals.get()));
    ASSERT_TRUE(constant) << c.constant;
    Ref copy = Ref::steal(runtime::deep_copy_constant(constant.get()));
    ASSERT_TRUE(copy) << c.constant << ": " << take_error_text();
    // Identity separates the two kinds. The tuple (1, [2]) must be a new object because a list
    // sits inside it, while (1, 'two', (3.0, None)) must come back as the same object.
    EXPECT_EQ(copy.get() == constant.get(), c.shared) << c.constant;
    // A failed comparison gives -1, so testing for 1 rejects errors as well as unequal values.
    EXPECT_EQ(PyObject_RichCompareBool(copy.get(), constant.get(), Py_EQ), 1) << c.constant;
  }
}

TEST(DeepCopyTest, ChangingTheCopyLeavesTheConstantAlone) {
  Ref globals = new_namespace();
  ASSERT_EQ(run(globals.get(), "constant = {'items': [1, (2, [3])], 'raw': bytearray(b'ab')}\n"), "");
  Ref copy = Ref::steal(runtime::deep_copy_constant(PyDict_GetItemString(globals.get(), "constant")));
  ASSERT_TRUE(copy) << take_error_text();
  PyDict_SetItemString(globals.get(), "copy", copy.get());
  // The edits land in the outer list, in [3] inside the tuple (2, [3]) and in the bytearray, so a
  // copy that shared one of them would alter the constant.
  ASSERT_EQ(run(globals.get(),
                "copy['items'].append(4)\n"
                "copy['items'][1][1].append(5)\n"
                "copy['raw'][0] = 0\n"),
            "");
  EXPECT_EQ(evaluate(globals.get(), "constant"), "{'items': [1, (2, [3])], 'raw': bytearray(b'ab')}");
}

TEST(DeepCopyTest, RejectsTypesCompiledCodeNeverMakes) {
  Ref value = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  EXPECT_EQ(runtime::deep_copy_constant(value.get()), nullptr);
  EXPECT_EQ(take_error_text(), "SystemError: no copy rule for constants of type object");
}

}  // namespace
}  // namespace runtime_test
