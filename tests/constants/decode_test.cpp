// Values through encoder and loader, compared with what the runtime itself
// makes of the same literal.
#include <cmath>
#include <cstring>
#include <limits>

#include "support.h"

namespace constants_test {
namespace {

using namespace blob_encoder;
using namespace std::string_view_literals;

// The label starts with the tag letter the case is about and names the case when a check fails.
// The expected text is run by evaluate(), whose globals hold the builtins plus sys, types and
// math, so an expression that needs another module needs it added to evaluation_globals() first.
struct RoundTrip {
  const char* label;
  Value value;
  const char* expected;  // runtime expression
};

// Big integer chunks are 64 bits wide and run from most to least significant, so {1, 0} is 1 *
// 2**64 + 0 and leading zero chunks change nothing. In the case with all bits set, the top chunk
// gives (2**64 - 1) * 2**64 = 2**128 - 2**64 and the lower one adds 2**63. The raw cases spell out
// the bytes: a count is four bytes, low byte first and signed, so FD FF FF FF is -3 and decodes as
// an empty tuple.
const std::vector<RoundTrip>& round_trips() {
  // Built on the first call and then kept, so later calls see the same cases in the same order.
  // The round-trip test depends on that when one index picks the case, the slot and the tuple
  // element.
  static const std::vector<RoundTrip> cases = {
      {"n", none(), "None"},
      {"t", boolean(true), "True"},
      {"F", boolean(false), "False"},
      {"l small int", integer(256), "256"},
      {"l", integer(-100000), "-100000"},
      {"l lowest", integer(std::numeric_limits<std::int32_t>::min()), "-2**31"},
      {"q", integer(std::int64_t{1} << 40), "2**40"},
      {"q lowest", integer(std::numeric_limits<std::int64_t>::min()), "-2**63"},
      {"g from decimal", integer_decimal("-123456789012345678901234567890"), "-123456789012345678901234567890"},
      {"g two chunks", big_integer(false, {1, 0}), "2**64"},
      {"g leading zero chunks", big_integer(true, {0, 0, 5}), "-5"},
      {"g no chunks", big_integer(true, {}), "0"},
      {"g negative count", raw({'g', '-', 0xFF, 0xFF, 0xFF, 0xFF}), "0"},
      {"g any other sign byte is positive", raw({'g', 'x', 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}), "7"},
      {"g all bits of a chunk", big_integer(true, {0xFFFFFFFFFFFFFFFF, 0x8000000000000000}),
       "-(2**128 - 2**64 + 2**63)"},
      {"f", real(1.5), "1.5"},
      {"f large", real(-2.5e300), "-2.5e300"},
      {"Z +0.0", real(+0.0), "0.0"},
      {"Z -0.0", real(-0.0), "-0.0"},
      {"Z NaN", real(std::numeric_limits<double>::quiet_NaN()), "math.nan"},
      {"Z negative NaN", special_real(3), "-math.nan"},
      {"Z +inf", real(std::numeric_limits<double>::infinity()), "math.inf"},
      {"Z -inf", real(-std::numeric_limits<double>::infinity()), "-math.inf"},
      {"j", complex_number(1.5, -2.0), "complex(1.5, -2.0)"},
      {"J", complex_call(integer(1), real(2.5)), "complex(1, 2.5)"},
      {"a", name("hello"), "'hello'"},
      {"a non-ASCII", name("h\xc3\xa9llo"), "'h\\xe9llo'"},
      {"u", text("wide \xe2\x82\xac sign"), "'wide \\u20ac sign'"},
      {"u lone surrogate", text("\xed\xa0\x80"), "'\\ud800'"},
      {"v with NUL", text("a\0b"), "'a\\x00b'"},
      {"v empty", sized_text(""), "''"},
      {"w", name("x"), "'x'"},
      {"c", bytes("abc"), "b'abc'"},
      {"c empty", bytes(""), "b''"},
      {"b with NUL", bytes("a\0b"), "b'a\\x00b'"},
      {"d", single_byte(0xFF), "b'\\xff'"},
      {"B", bytearray("x\0y"sv), "bytearray(b'x\\x00y')"},
      {"T", tuple({integer(1), text("a"), tuple({})}), "(1, 'a', ())"},
      {"T negative count", raw({'T', 0xFD, 0xFF, 0xFF, 0xFF}), "()"},
      {"L", list({integer(1), list({})}), "[1, []]"},
      {"D", dict({name("a"), integer(2)}, {integer(1), none()}), "{'a': 1, 2: None}"},
      {"S", set({integer(3), integer(1)}), "{1, 3}"},
      {"S empty", set({}), "set()"},
      {"P", frozenset({integer(1), integer(2)}), "frozenset({1, 2})"},
      {"P empty", frozenset({}), "frozenset()"},
      {":", slice(integer(1), none(), integer(-1)), "slice(1, None, -1)"},
      {";", range(integer(0), integer(10), integer(3)), "range(0, 10, 3)"},
      {"G", generic_alias(builtin("list"), tuple({builtin("int")})), "list[int]"},
      {"H", type_union(tuple({builtin("int"), builtin("str"), builtin_type(0)})), "int | str | None"},
      {"H one item", type_union(tuple({builtin("int")})), "int"},
      {"M type(None)", builtin_type(0), "type(None)"},
      {"M type(Ellipsis)", builtin_type(1), "type(Ellipsis)"},
      {"M type(NotImplemented)", builtin_type(2), "type(NotImplemented)"},
      {"M function", builtin_type(3), "types.FunctionType"},
      {"M generator", builtin_type(4), "types.GeneratorType"},
      {"M builtin function", builtin_type(5), "types.BuiltinFunctionType"},
      {"M code", builtin_type(6), "types.CodeType"},
      {"Q Ellipsis", special_object(0), "Ellipsis"},
      {"Q NotImplemented", special_object(1), "NotImplemented"},
      {"Q version_info", special_object(2), "sys.version_info"},
      {"O", builtin("len"), "len"},
      {"E", builtin_exception("ValueError"), "ValueError"},
  };
  return cases;
}

// Each value is decoded twice from one blob, once as a slot of its own and once as an element of a
// tuple that fills the last slot. This covers both places where a tag can be met, and a value that
// reads too many or too few bytes also upsets the ones after it.
TEST(Decode, EveryTagAsSlotAndAsTupleElement) {
  std::vector<Value> slots;
  std::vector<Value> nested;
  for (const RoundTrip& trip : round_trips()) {
    slots.push_back(trip.value);
  }
  for (const RoundTrip& trip : round_trips()) {
    nested.push_back(trip.value);
  }
  slots.push_back(tuple(nested));
  LoadedBlob blob({{"s", slots}});
  std::vector<PyObject*> table = blob.load("s");
  // The end pointer must rest on the final '.' and that must be the blob's last byte, which shows
  // that the loader consumed exactly the bytes that the encoder wrote.
  ASSERT_EQ(*blob.last_end(), '.');
  ASSERT_EQ(blob.last_end() + 1, blob.bytes().data() + blob.bytes().size());

  PyObject* elements = table.back();
  // The bound is the number of cases, one less than the number of slots, because the last slot is
  // the tuple itself.
  for (std::size_t i = 0; i < round_trips().size(); ++i) {
    const RoundTrip& trip = round_trips()[i];
    SCOPED_TRACE(trip.label);
    Ref expected = evaluate(trip.expected);
    EXPECT_TRUE(same_value(table[i], expected.get()));
    EXPECT_TRUE(same_value(PyTuple_GET_ITEM(elements, i), expected.get()));
  }
}

TEST(Decode, InterningFollowsTheTag) {
  struct Case {
    const char* label;
    Value value;
    bool interned;
  };
  const Case cases[] = {
      {"a", name("dove_interned_probe"), true},
      {"w", name("y"), true},
      {"u", text("dove_plain_probe"), false},
      {"v", sized_text("dove_sized_probe"), false},
  };
  std::vector<Value> values;
  for (const Case& c : cases) {
    values.push_back(c.value);
  }
  LoadedBlob blob({{"s", values}});
  std::vector<PyObject*> table = blob.load("s");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // The macro gives an interning state that is not bound to be 1 when set, so it is turned into
    // a bool before the comparison.
    EXPECT_EQ(PyUnicode_CHECK_INTERNED(table[i]) != 0, cases[i].interned);
  }
}

// The tuple handed over differs from the runtime's own sys.version_info, and the check is on
// identity, so a loader that looked the object up by itself would not pass.
TEST(Decode, VersionInfoIsTheObjectGivenToTheLoader) {
  Ref given = evaluate("(3, 11, 'given')");
  LoadedBlob blob({{"s", {special_object(2)}}}, given.get());
  EXPECT_EQ(blob.load("s")[0], given.get());
}

// Dicts compare equal whatever their order, so the items are compared as a list of pairs. In the
// second case k is stored as 1, j as 2, then k again as 3: the key stays in first place and only
// its value changes.
TEST(Decode, DictKeepsInsertionOrder) {
  struct Case {
    const char* label;
    Value value;
    const char* expected_items;
  };
  const Case cases[] = {
      {"keys in blob order", dict({name("z"), name("a"), integer(5)}, {integer(1), integer(2), integer(3)}),
       "[('z', 1), ('a', 2), (5, 3)]"},
      {"a repeated key keeps its place, the last value wins",
       dict({name("k"), name("j"), name("k")}, {integer(1), integer(2), integer(3)}), "[('k', 3), ('j', 2)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LoadedBlob blob({{"s", {c.value}}});
    Ref items = Ref::steal(PySequence_List(Ref::steal(PyDict_Items(blob.load("s")[0])).get()));
    EXPECT_TRUE(same_value(items.get(), evaluate(c.expected_items).get()));
  }
}

// The repeat marker refers to the last value decoded in the same table or container. In slot 2 it
// must therefore give "first element" and not the 100000 of slot 1, and in the dict it must give
// the value 200000 of k1 and not a key.
TEST(Decode, PreviousRepeatsTheValueBeforeItAtItsOwnLevel) {
  LoadedBlob blob({{"s",
                    {
                        integer(100000),
                        previous(),
                        tuple({text("first element"), previous()}),
                        dict({name("k1"), name("k2")}, {integer(200000), previous()}),
                        list({integer(300000), previous()}),
                    }}});
  std::vector<PyObject*> table = blob.load("s");
  EXPECT_EQ(table[1], table[0]);
  // From here on this local hides the encoder's tuple(), so a blob that needs tuple() has to be
  // built above it.
  PyObject* tuple = table[2];
  EXPECT_EQ(PyTuple_GET_ITEM(tuple, 1), PyTuple_GET_ITEM(tuple, 0));
  EXPECT_NE(PyTuple_GET_ITEM(tuple, 1), table[1]);
  EXPECT_EQ(PyDict_GetItemString(table[3], "k2"), PyDict_GetItemString(table[3], "k1"));
  // Two missing keys would give null on both sides and still compare equal above; same_value fails
  // on null, and the number shows that a value was repeated.
  EXPECT_TRUE(same_value(PyDict_GetItemString(table[3], "k2"), evaluate("200000").get()));
  EXPECT_EQ(PyList_GET_ITEM(table[4], 1), PyList_GET_ITEM(table[4], 0));
}

// An address slot holds a plain pointer to bytes inside the blob and not a Python object, so it
// must not reach a Python call or a reference count. It stays usable only as long as the blob's
// bytes do.
TEST(Decode, AddressSlotsPointIntoTheBlob) {
  LoadedBlob blob({{"s", {address_of("\x01\x00\x02"sv), previous(), integer(7)}}});
  std::vector<PyObject*> table = blob.load("s");
  auto* address = reinterpret_cast<const std::uint8_t*>(table[0]);
  const std::vector<std::uint8_t>& bytes = blob.bytes();
  ASSERT_GE(address, bytes.data());
  ASSERT_LE(address + 3, bytes.data() + bytes.size());
  // The payload has a zero in the middle, so it is compared by length; a string comparison would
  // stop after the first byte. The integer in the last slot then shows that the loader went on at
  // the right place after the payload.
  EXPECT_EQ(std::memcmp(address, "\x01\x00\x02", 3), 0);
  EXPECT_EQ(table[1], table[0]);
  EXPECT_TRUE(same_value(table[2], evaluate("7").get()));
}

TEST(Decode, EmptySectionTouchesNoTable) {
  std::vector<std::uint8_t> bytes = encode_blob({{"empty", {}}, {"s", {integer(1)}}});
  // LoadedBlob::load would size the table to the section's zero values and pass null. Calling the
  // loader directly allows a table of four filled slots, in which a stray write would show.
  constants::BlobLoader loader(bytes, builtins_module(), version_info());
  PyObject* sentinel = Py_None;
  std::vector<PyObject*> table(4, sentinel);
  const std::uint8_t* end = loader.load_section(table.data(), "empty");
  EXPECT_EQ(*end, '.');
  EXPECT_EQ(table, std::vector<PyObject*>(4, sentinel));
  // With no values to store, a null table is accepted, and loading the section again ends at the
  // same byte.
  EXPECT_EQ(loader.load_section(nullptr, "empty"), end);
}

// Bytearrays and complex numbers are kinds that the loader does not share between equal constants,
// so their counts are not raised by other users of the same object. The dict key and the set
// element are complex because a bytearray cannot be hashed.
TEST(Decode, StoredValuesArePinned) {
  LoadedBlob blob({{"s",
                    {
                        bytearray("slot"),
                        tuple({bytearray("tuple element")}),
                        list({bytearray("list element")}),
                        dict({complex_number(1, 2)}, {bytearray("dict value")}),
                        set({complex_number(3, 4)}),
                    }}});
  std::vector<PyObject*> table = blob.load("s");
  PyObject* dict_key = nullptr;
  PyObject* dict_value = nullptr;
  Py_ssize_t position = 0;
  PyDict_Next(table[3], &position, &dict_key, &dict_value);
  // PyIter_Next returns a new reference, unlike PyDict_Next and the item macros, which lend
  // theirs.
  Ref set_element = Ref::steal(PyIter_Next(Ref::steal(PyObject_GetIter(table[4])).get()));
  struct Case {
    const char* label;
    PyObject* object;
    // References that the test itself owns, taken off before the comparison. The set element has
    // one, so its raw count must be at least 4 where the others need 3.
    Py_ssize_t references_held_elsewhere;
  };
  const Case cases[] = {
      {"slot", table[0], 0},
      {"tuple element", PyTuple_GET_ITEM(table[1], 0), 0},
      {"list element", PyList_GET_ITEM(table[2], 0), 0},
      {"dict key", dict_key, 0},
      {"dict value", dict_value, 0},
      {"set element", set_element.get(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_GE(Py_REFCNT(c.object) - c.references_held_elsewhere, 3);
  }
}

}  // namespace
}  // namespace constants_test
