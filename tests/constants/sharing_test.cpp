// Which equal constants become one object, across sections and encodings.
#include <cmath>
#include <limits>

#include "support.h"

namespace constants_test {
namespace {

using namespace blob_encoder;
using namespace std::string_view_literals;

// One loader reads both sections, and the objects at equal positions are compared by pointer.
// Equality in Python is not enough for sharing: 1, True and 1.0 are equal, as are 0.0 and -0.0 or
// two dicts with different key order, yet each of these must stay apart.
TEST(Sharing, EqualValuesOfTwoSectionsByKind) {
  struct Case {
    const char* label;
    Value first;   // in section "one"
    Value second;  // at the same slot of section "two"
    bool shared;
  };
  // The ints start at 257 because the runtime itself keeps one object for each of -5 to 256, which
  // would look shared whatever the loader did. Lists are shared only if their elements already
  // are: name("x") is interned and gives one object, while each text("xyz") is a new string and so
  // keeps its two lists apart.
  const Case cases[] = {
      {"int", integer(257), integer(257), true},
      {"int64", integer(std::int64_t{1} << 40), integer(std::int64_t{1} << 40), true},
      {"big int", integer_decimal("2361183241434822606848"), integer_decimal("2361183241434822606848"), true},
      {"int32 and big-int forms of one number", integer(1000), big_integer(false, {0, 1000}), true},
      {"int64 and big-int forms of one number", integer(-(std::int64_t{1} << 40)),
       big_integer(true, {std::uint64_t{1} << 40}), true},
      {"float", real(1.5), real(1.5), true},
      {"float special and plain forms of +0.0", real(+0.0), real_bits(0), true},
      {"float +0.0 and -0.0", real(+0.0), real(-0.0), false},
      {"float infinity", real(INFINITY), real(INFINITY), true},
      {"bytes", bytes("ab"), sized_bytes("ab"), true},
      {"bytes with NUL", bytes("a\0b"), bytes("a\0b"), true},
      {"tuple", tuple({name("a"), integer(1)}), tuple({name("a"), integer(1)}), true},
      {"tuple of +0.0 and of -0.0", tuple({real(+0.0)}), tuple({real(-0.0)}), false},
      {"tuple of 1 and of True", tuple({integer(1)}), tuple({boolean(true)}), false},
      {"tuple of 1 and of 1.0", tuple({integer(1)}), tuple({real(1.0)}), false},
      {"tuple and list of the same elements", tuple({integer(1)}), list({integer(1)}), false},
      {"list of unshared elements", list({integer(1), text("xyz")}), list({integer(1), text("xyz")}), false},
      {"list of shared elements", list({integer(1), name("x")}), list({integer(1), name("x")}), true},
      {"dict", dict({name("a")}, {integer(1)}), dict({name("a")}, {integer(1)}), true},
      {"dict in another key order", dict({name("a"), name("b")}, {integer(1), integer(2)}),
       dict({name("b"), name("a")}, {integer(2), integer(1)}), false},
      {"set", set({name("a"), integer(1)}), set({name("a"), integer(1)}), true},
      {"frozenset", frozenset({name("a"), integer(1)}), frozenset({name("a"), integer(1)}), true},
      {"empty frozenset", frozenset({}), frozenset({}), true},
      {"interned str", name("dove_shared_name"), name("dove_shared_name"), true},
      {"plain str", text("dove plain text"), text("dove plain text"), false},
      {"complex", complex_number(1, 2), complex_number(1, 2), false},
      {"bytearray", bytearray("ab"), bytearray("ab"), false},
      {"slice", slice(integer(1), none(), none()), slice(integer(1), none(), none()), false},
      {"range", range(integer(0), integer(5), integer(1)), range(integer(0), integer(5), integer(1)), false},
  };
  // Both vectors are filled in the same order, so one index finds the case and its slot in either
  // table.
  std::vector<Value> first;
  std::vector<Value> second;
  for (const Case& c : cases) {
    first.push_back(c.first);
    second.push_back(c.second);
  }
  LoadedBlob blob({{"one", first}, {"two", second}});
  std::vector<PyObject*> one = blob.load("one");
  std::vector<PyObject*> two = blob.load("two");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(one[i] == two[i], cases[i].shared) << repr(one[i]) << " / " << repr(two[i]);
  }
}

// Beyond the signs, this checks that a tuple's element is the very object in the slot with the
// same zero, so sharing works between a table and its containers too.
TEST(Sharing, ZerosKeepTheirSigns) {
  LoadedBlob blob({{"s", {real(+0.0), real(-0.0), tuple({real(+0.0)}), tuple({real(-0.0)})}}});
  std::vector<PyObject*> table = blob.load("s");
  EXPECT_FALSE(std::signbit(PyFloat_AS_DOUBLE(table[0])));
  EXPECT_TRUE(std::signbit(PyFloat_AS_DOUBLE(table[1])));
  EXPECT_EQ(PyTuple_GET_ITEM(table[2], 0), table[0]);
  EXPECT_EQ(PyTuple_GET_ITEM(table[3], 0), table[1]);
}

// Interning a text that is already interned returns the existing object. Asking for it after the
// load therefore gives the loader's string if the loader interned it, and a different one if it
// did not.
TEST(Sharing, NamesAreTheRuntimesInternedStrings) {
  LoadedBlob blob({{"one", {name("dove_probe_name"), name("q")}}, {"two", {name("dove_probe_name"), name("q")}}});
  std::vector<PyObject*> one = blob.load("one");
  std::vector<PyObject*> two = blob.load("two");
  Ref interned = Ref::steal(PyUnicode_InternFromString("dove_probe_name"));
  Ref interned_char = Ref::steal(PyUnicode_InternFromString("q"));
  EXPECT_EQ(one[0], interned.get());
  EXPECT_EQ(two[0], interned.get());
  EXPECT_EQ(one[1], interned_char.get());
  EXPECT_EQ(two[1], interned_char.get());
}

// The runtime keeps single objects for ints from -5 to 256, for empty bytes and for one-byte
// bytes, and the loader must hand out those. Slots 3 to 5 hold b"x" in three encodings. 257 is
// just outside the range, so the runtime makes a new object for it and the two must differ.
TEST(Sharing, SmallIntsAndShortBytesAreTheRuntimesOwn) {
  LoadedBlob blob(
      {{"s", {integer(256), integer(-5), bytes(""), bytes("x"), sized_bytes("x"), single_byte('x'), integer(257)}}});
  std::vector<PyObject*> table = blob.load("s");
  Ref small_int = Ref::steal(PyLong_FromLong(256));
  Ref negative_small_int = Ref::steal(PyLong_FromLong(-5));
  Ref empty = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
  Ref one_byte = Ref::steal(PyBytes_FromStringAndSize("x", 1));
  Ref fresh_257 = Ref::steal(PyLong_FromLong(257));
  EXPECT_EQ(table[0], small_int.get());
  EXPECT_EQ(table[1], negative_small_int.get());
  EXPECT_EQ(table[2], empty.get());
  for (std::size_t i = 3; i <= 5; ++i) {
    EXPECT_EQ(table[i], one_byte.get()) << "slot " << i;
  }
  EXPECT_NE(table[6], fresh_257.get());
}

// The order of the loads is what matters. Loaded first, the section gives two objects for two
// equal ints; once another section has been loaded, a second load of the same bytes gives that
// section's object for both.
TEST(Sharing, BytecodeSectionLoadedFirstSharesNothing) {
  LoadedBlob blob({{".bytecode", {integer(100000), integer(100000)}}, {"s", {integer(100000)}}});
  std::vector<PyObject*> before = blob.load(".bytecode");
  EXPECT_NE(before[0], before[1]);
  std::vector<PyObject*> section = blob.load("s");
  // Loading again fills a new table, so the pointers in the first one are left as they were.
  std::vector<PyObject*> after = blob.load(".bytecode");
  EXPECT_EQ(after[0], section[0]);
  EXPECT_EQ(after[1], section[0]);
}

// Two blobs with a loader each must still give the same objects. The vectors are compared pointer
// by pointer, which also works for NaN, a value that is not equal to itself.
TEST(Sharing, SpecialFloatsAndEmptyFrozensetAreOnePerProcess) {
  const std::vector<Value> values = {real(-INFINITY), real(std::numeric_limits<double>::quiet_NaN()), frozenset({})};
  LoadedBlob first({{"s", values}});
  LoadedBlob second({{"s", values}});
  std::vector<PyObject*> one = first.load("s");
  std::vector<PyObject*> two = second.load("s");
  EXPECT_EQ(one, two);
}

}  // namespace
}  // namespace constants_test
