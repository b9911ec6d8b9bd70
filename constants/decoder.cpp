/*
 * Turns a stream of tagged bytes into Python objects and stores them in a caller's table.
 * fill_table drives the work: value takes one tag, value_of_tag picks the method that reads the
 * payload, and containers call back into value for their elements. All of them advance the same
 * cursor, so the order of reads is the format itself. New references pass through made, which
 * aborts on null, and finished values may be swapped for an equal earlier one from the sharing
 * tables when the decoder was given some.
 */
#include "constants/decoder.h"

#include <bit>
#include <limits>
#include <optional>

#include "constants/report.h"

namespace constants {
namespace {

using refs::Ref;

// Constants are never freed: each stored value gets two references beyond
// the one its slot or container holds, so no reference-count slip anywhere
// in compiled code can free one.
PyObject* pin(PyObject* object) {
  Py_INCREF(object);
  Py_INCREF(object);
  return object;
}

// The runtime makes these itself and always hands out the same objects.
bool is_small_int(std::int64_t number) { return -5 <= number && number <= 256; }

// The sign leads the key, so 300 and -300 get separate entries although their magnitudes are the
// same bytes.
std::string int_key(bool negative, std::string_view magnitude) {
  std::string key(1, negative ? '-' : '+');
  key.append(magnitude);
  return key;
}

// Big-endian and without leading zeros, the same form big_integer produces, so both routes build
// equal keys. For -300 the rest is 0x012C, which gives the bytes 01 2C; zero gives an empty
// string.
std::string magnitude_of(std::int64_t number) {
  // Negating after the cast to unsigned keeps the lowest int64 defined: its magnitude, 2^63, has
  // no signed 64-bit form.
  std::uint64_t rest = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
  std::string magnitude;
  for (; rest != 0; rest >>= 8) {
    magnitude.insert(magnitude.begin(), static_cast<char>(rest & 0xFF));
  }
  return magnitude;
}

// `magnitude` is big-endian without leading zero bytes.
std::optional<std::int64_t> as_int64(bool negative, std::string_view magnitude) {
  std::optional<std::int64_t> number;
  // Past eight bytes the shifts below would push the top bits out. An empty magnitude skips the
  // loop and yields 0.
  if (magnitude.size() <= sizeof(std::uint64_t)) {
    std::uint64_t value = 0;
    for (char byte : magnitude) {
      value = value << 8 | static_cast<std::uint8_t>(byte);
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && value <= largest) {
      number = static_cast<std::int64_t>(value);
    }
    // The negative side reaches one further: magnitude 2^63 becomes -2^63, while the same
    // magnitude without a sign stays empty and goes the big-integer way.
    if (negative && value <= largest + 1) {
      number = static_cast<std::int64_t>(0 - value);
    }
  }
  return number;
}

}  // namespace

void Decoder::fill_table(PyObject** table, std::size_t count) {
  // An address is no object: repeating one must not touch reference counts.
  bool previous_is_address = false;
  for (std::size_t i = 0; i < count; ++i) {
    // Only peeks, because value must still find the tag in place if this slot turns out to hold an
    // object.
    auto tag = static_cast<Tag>(cursor_.peek());
    bool repeats_address = tag == Tag::previous && previous_is_address;
    if (tag == Tag::address || repeats_address) {
      cursor_.byte();
      table[i] = repeats_address ? table[i - 1] : address();
      previous_is_address = true;
    } else {
      // The slot before may hold an address here, but only the `previous` tag uses that argument,
      // and that pairing was handled above. count - i includes the current slot, so an early end
      // marker at slot 3 of 10 reports 7 missing.
      table[i] = pin(value(i > 0 ? table[i - 1] : nullptr, count - i).release());
      previous_is_address = false;
    }
  }
}

Ref Decoder::value(PyObject* previous, std::size_t remaining) {
  return value_of_tag(static_cast<Tag>(cursor_.byte()), previous, remaining);
}

Ref Decoder::value_of_tag(Tag tag, PyObject* previous, std::size_t remaining) {
  switch (tag) {
    case Tag::none: return Ref::borrow(Py_None);
    case Tag::true_value: return Ref::borrow(Py_True);
    case Tag::false_value: return Ref::borrow(Py_False);
    case Tag::int32: return integer(cursor_.i32());
    case Tag::int64: return integer(cursor_.i64());
    case Tag::big_int: return big_integer();
    case Tag::float64: return real(cursor_.u64());
    case Tag::special_float: return special_real();
    case Tag::complex_doubles: return complex_from_doubles();
    case Tag::complex_call: return complex_from_values();
    // The text() forms stop at the first NUL, so contents with a NUL inside need the sized forms,
    // whose count is read just before the bytes.
    case Tag::interned_str: return interned(str(cursor_.text()));
    case Tag::str: return str(cursor_.text());
    case Tag::sized_str: return str(cursor_.bytes(cursor_.count()));
    case Tag::char_str: return interned(str(cursor_.bytes(1)));
    case Tag::bytes: return bytes(cursor_.text());
    case Tag::sized_bytes: return bytes(cursor_.bytes(cursor_.count()));
    case Tag::single_byte: return bytes(cursor_.bytes(1));
    case Tag::bytearray: return bytearray();
    case Tag::tuple: return sequence(PyTuple_New, &SharingTables::tuples);
    case Tag::list: return sequence(PyList_New, &SharingTables::lists);
    case Tag::dict: return dict();
    case Tag::set: return set();
    case Tag::frozenset: return frozenset();
    case Tag::slice: return slice();
    case Tag::range: return range();
    case Tag::generic_alias: return generic_alias();
    case Tag::type_union: return type_union();
    case Tag::builtin_type: return builtin_type();
    case Tag::special_object: return special_object();
    case Tag::builtin:
    case Tag::builtin_exception: return builtin(cursor_.text());
    case Tag::previous: return previous_value(previous);
    // Neither reporting function returns, so an end marker does not run on into the cases below.
    case Tag::end: missing_values(remaining);
    // An address stands only in a table slot: a container would count
    // references on it.
    case Tag::address:
    // The signed cast makes tags above 127 print as negative numbers: 0xFE is reported as -2.
    default: missing_decoding(static_cast<signed char>(tag));
  }
}

std::vector<Ref> Decoder::values_in_order(std::size_t count) {
  std::vector<Ref> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = value(i > 0 ? values[i - 1].get() : nullptr, count - i);
  }
  return values;
}

// Like values_in_order but with the number fixed at compile time, so callers can unpack the result
// by structured binding. Values are decoded strictly left to right, and a later one may be a
// `previous` tag that repeats the one before it.
template <std::size_t count>
std::array<Ref, count> Decoder::arguments() {
  std::array<Ref, count> values;
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = value(i > 0 ? values[i - 1].get() : nullptr, count - i);
  }
  return values;
}

// Small integers bypass the sharing table, since the runtime already returns one object for each
// of them.
Ref Decoder::integer(std::int64_t number) {
  if (is_small_int(number)) {
    return made(PyLong_FromLongLong(number));
  }
  return shared_or_made(&SharingTables::ints, int_key(number < 0, magnitude_of(number)),
                        [&] { return made(PyLong_FromLongLong(number)); });
}

Ref Decoder::big_integer() {
  bool negative = cursor_.byte() == negative_sign;
  std::size_t chunk_count = cursor_.count();
  std::string magnitude;
  magnitude.reserve(chunk_count * sizeof(std::uint64_t));
  // Chunks come most significant first, while the bytes within each chunk are little-endian. u64
  // undoes the latter and the inner loop writes each chunk high byte first. Chunks 1 and 0 thus
  // give 01 followed by eight zero bytes, which is 2^64.
  for (std::size_t i = 0; i < chunk_count; ++i) {
    std::uint64_t chunk = cursor_.u64();
    for (int shift = 56; shift >= 0; shift -= 8) {
      magnitude.push_back(static_cast<char>(chunk >> shift & 0xFF));
    }
  }
  // If every byte is zero the search returns npos and the erase empties the string. The sign is
  // then dropped below, so a negative zero becomes plain 0.
  magnitude.erase(0, magnitude.find_first_not_of('\0'));
  return integer_from_magnitude(negative && !magnitude.empty(), magnitude);
}

Ref Decoder::integer_from_magnitude(bool negative, std::string_view magnitude) {
  // Through the 64-bit path where it fits, so a small number stays the
  // runtime's own object and equal numbers meet in one table entry.
  if (std::optional<std::int64_t> number = as_int64(negative, magnitude)) {
    return integer(*number);
  }
  return shared_or_made(&SharingTables::ints, int_key(negative, magnitude), [&] {
    Ref absolute = made(_PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(magnitude.data()),
                                              magnitude.size(), /*little_endian=*/0, /*is_signed=*/0));
    return negative ? made(PyNumber_Negative(absolute.get())) : absolute;
  });
}

// Compares and shares by bit pattern, not by value: 0.0 and -0.0 compare equal as doubles but must
// stay distinct, and a NaN would not even match itself.
Ref Decoder::real(std::uint64_t bits) {
  for (std::size_t selector = 0; selector < special_float_count; ++selector) {
    if (bits == special_float_bits[selector]) {
      return Ref::borrow(special_float(selector));
    }
  }
  return shared_or_made(&SharingTables::floats, bits,
                        [&] { return made(PyFloat_FromDouble(std::bit_cast<double>(bits))); });
}

Ref Decoder::special_real() {
  std::uint8_t selector = cursor_.byte();
  // The selector indexes an array in special_float, so it has to be checked first.
  if (selector >= special_float_count) {
    missing_decoding(static_cast<char>(Tag::special_float));
  }
  return Ref::borrow(special_float(selector));
}

// Process-wide, whichever loader asks first: the zeros, NaNs and infinities
// are each one object for the whole program.
PyObject* Decoder::special_float(std::size_t selector) {
  static PyObject* special_floats[special_float_count] = {};
  if (special_floats[selector] == nullptr) {
    // release leaves the reference with the static array, which keeps the object alive for the
    // rest of the process.
    special_floats[selector] = made(PyFloat_FromDouble(std::bit_cast<double>(special_float_bits[selector]))).release();
  }
  return special_floats[selector];
}

Ref Decoder::complex_from_doubles() {
  double real_part = std::bit_cast<double>(cursor_.u64());
  double imaginary_part = std::bit_cast<double>(cursor_.u64());
  return made(PyComplex_FromDoubles(real_part, imaginary_part));
}

// Here the parts are full encoded values, not raw doubles, and are combined by calling the complex
// type, as complex(a, b) does in Python.
Ref Decoder::complex_from_values() {
  auto [real_part, imaginary_part] = arguments<2>();
  return made(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyComplex_Type), real_part.get(),
                                           imaginary_part.get(), nullptr));
}

// surrogatepass admits lone surrogates, which a Python str may hold but strict UTF-8 rejects.
// Other malformed input makes the call return null, and made aborts.
Ref Decoder::str(std::string_view utf8) {
  return made(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"));
}

Ref Decoder::interned(Ref str) {
  // Interning may replace the pointer with an equal string interned earlier and drop the reference
  // to this one. Ownership is therefore given up before the call and taken again on whichever
  // object comes back.
  PyObject* object = str.release();
  PyUnicode_InternInPlace(&object);
  return Ref::steal(object);
}

Ref Decoder::bytes(std::string_view contents) {
  // Empty and one-byte bytes are the runtime's own singletons already.
  if (contents.size() <= 1) {
    return made(PyBytes_FromStringAndSize(contents.data(), contents.size()));
  }
  return shared_or_made(&SharingTables::bytes, std::string(contents),
                        [&] { return made(PyBytes_FromStringAndSize(contents.data(), contents.size())); });
}

Ref Decoder::bytearray() {
  std::string_view contents = cursor_.bytes(cursor_.count());
  return made(PyByteArray_FromStringAndSize(contents.data(), static_cast<Py_ssize_t>(contents.size())));
}

// Elements go straight into the tuple's or list's own storage.
Ref Decoder::sequence(PyObject* (*make)(Py_ssize_t), ContainerTable SharingTables::*kind) {
  std::size_t count = cursor_.count();
  Ref sequence = made(make(static_cast<Py_ssize_t>(count)));
  PyObject** items = PySequence_Fast_ITEMS(sequence.get());
  for (std::size_t i = 0; i < count; ++i) {
    items[i] = pin(value(i > 0 ? items[i - 1] : nullptr, count - i).release());
  }
  // Taken in its own statement before the move: the order in which call arguments are evaluated is
  // unspecified, so `sequence` could already be empty inside the call.
  Elements elements = elements_of_sequence(sequence.get());
  return shared(kind, std::move(sequence), elements);
}

Ref Decoder::dict() {
  std::size_t count = cursor_.count();
  // The blob holds all keys and then all values, not pairs. Both lists must be read in this order
  // before inserting, and a `previous` tag among the values refers to the preceding value, never
  // to a key.
  std::vector<Ref> keys = values_in_order(count);
  std::vector<Ref> values = values_in_order(count);
  Ref dict = made(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
  for (std::size_t i = 0; i < count; ++i) {
    // The dict takes its own references, so the pinned ones stay on top when the two vectors let
    // theirs go. A repeated key would keep its first position and take the last value.
    if (PyDict_SetItem(dict.get(), pin(keys[i].get()), pin(values[i].get())) < 0) {
      abort_unmade_value(runtime_.builtins_module);
    }
  }
  Elements entries = entries_of_dict(dict.get());
  return shared(&SharingTables::dicts, std::move(dict), entries);
}

Ref Decoder::set() {
  std::size_t count = cursor_.count();
  Ref set = add_to_set(made(PySet_New(nullptr)), count);
  Elements elements = elements_of_set(set.get());
  return shared(&SharingTables::sets, std::move(set), elements);
}

Ref Decoder::frozenset() {
  std::size_t count = cursor_.count();
  // An empty frozenset uses the process-wide object, whether or not sharing tables are present.
  if (count == 0) {
    return Ref::borrow(empty_frozenset());
  }
  Ref frozenset = add_to_set(made(PyFrozenSet_New(nullptr)), count);
  Elements elements = elements_of_set(frozenset.get());
  return shared(&SharingTables::frozensets, std::move(frozenset), elements);
}

// Also fills a brand-new frozenset, which the runtime allows before the
// frozenset is seen by other code.
Ref Decoder::add_to_set(Ref set, std::size_t count) {
  for (const Ref& element : values_in_order(count)) {
    // PySet_Add takes its own reference, as the dict insertion does. It fails on an unhashable
    // element, which ends in the abort.
    if (PySet_Add(set.get(), pin(element.get())) < 0) {
      abort_unmade_value(runtime_.builtins_module);
    }
  }
  return set;
}

// Made as the runtime's own frozenset type makes an empty one, once for the
// process.
PyObject* Decoder::empty_frozenset() {
  static PyObject* empty = nullptr;
  if (empty == nullptr) {
    Ref no_bytes = made(PyBytes_FromStringAndSize(nullptr, 0));
    empty = made(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyFrozenSet_Type), no_bytes.get())).release();
  }
  return empty;
}

Ref Decoder::slice() {
  auto [start, stop, step] = arguments<3>();
  return made(PySlice_New(start.get(), stop.get(), step.get()));
}

// Goes through the range type itself, so bounds beyond 64 bits work. A step of zero raises there
// and aborts in made.
Ref Decoder::range() {
  auto [start, stop, step] = arguments<3>();
  return made(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyRange_Type), start.get(), stop.get(),
                                           step.get(), nullptr));
}

Ref Decoder::generic_alias() {
  // The binding named `arguments` already hides the method in its own initializer, hence the
  // explicit this->.
  auto [origin, arguments] = this->arguments<2>();
  return made(Py_GenericAlias(origin.get(), arguments.get()));
}

Ref Decoder::type_union() {
  // Decoded as a lone value with no predecessor, so a `previous` tag at this spot aborts.
  Ref items = value(nullptr, 1);
  if (!PyTuple_Check(items.get()) || PyTuple_GET_SIZE(items.get()) < 1) {
    PyErr_SetString(PyExc_TypeError, "a union constant needs a tuple of at least one item");
    abort_unmade_value(runtime_.builtins_module);
  }
  // Folds from the left: (int, str, None) becomes int | str, then that | None. A tuple of one item
  // gives the item itself. `items` must outlive the loop, because the operands are borrowed from
  // it.
  Ref result = Ref::borrow(PyTuple_GET_ITEM(items.get(), 0));
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(items.get()); ++i) {
    result = made(PyNumber_InPlaceOr(result.get(), PyTuple_GET_ITEM(items.get(), i)));
  }
  return result;
}

Ref Decoder::builtin_type() {
  std::uint8_t selector = cursor_.byte();
  if (selector >= builtin_type_count) {
    report_and_abort(runtime_.builtins_module, "Missing anon value for %d\n", selector);
  }
  // The position in this array is the encoded selector, so 0 is the type of None and 3 the
  // function type. Reordering it changes what blobs decode to.
  PyTypeObject* const types[builtin_type_count] = {
      Py_TYPE(Py_None),  &PyEllipsis_Type, Py_TYPE(Py_NotImplemented), &PyFunction_Type, &PyGen_Type,
      &PyCFunction_Type, &PyCode_Type,
  };
  return Ref::borrow(reinterpret_cast<PyObject*>(types[selector]));
}

Ref Decoder::special_object() {
  std::uint8_t selector = cursor_.byte();
  if (selector >= special_object_count) {
    report_and_abort(runtime_.builtins_module, "Missing special value for %d\n", selector);
  }
  switch (static_cast<SpecialObject>(selector)) {
    case SpecialObject::ellipsis: return builtin("Ellipsis");
    case SpecialObject::not_implemented: return builtin("NotImplemented");
    case SpecialObject::version_info: break;
  }
  return Ref::borrow(runtime_.version_info);
}

// Resolved by attribute lookup while loading; an unknown name gives null and aborts in made.
Ref Decoder::builtin(std::string_view name) {
  // `name` is a view of NUL-ended text, of the blob or of a literal.
  return made(PyObject_GetAttrString(runtime_.builtins_module, name.data()));
}

Ref Decoder::previous_value(PyObject* previous) {
  if (previous == nullptr) {
    missing_decoding(static_cast<char>(Tag::previous));
  }
  return Ref::borrow(previous);
}

// Yields a pointer to the raw bytes inside the blob, not an object, so it is valid only as long as
// the blob's memory and must never be reference counted.
PyObject* Decoder::address() {
  std::string_view raw = cursor_.bytes(cursor_.count());
  return reinterpret_cast<PyObject*>(const_cast<char*>(raw.data()));
}

// Works on a finished container, since its contents are the lookup key. When an equal one was
// entered earlier, the new container is dropped in its favour; otherwise it becomes the entry for
// later ones.
Ref Decoder::shared(ContainerTable SharingTables::*kind, Ref made, const Elements& elements) {
  Ref result = std::move(made);
  if (sharing_ != nullptr) {
    ContainerTable& table = sharing_->*kind;
    if (PyObject* earlier = table.find(elements)) {
      result = Ref::borrow(earlier);
    } else {
      table.enter(elements, result.get());
    }
  }
  return result;
}

// Looks up before making, so a repeated number or byte string costs no
// allocation.
template <class Key, class Hash, class Make>
Ref Decoder::shared_or_made(KindTable<Key, Hash> SharingTables::*kind, const Key& key, Make make) {
  KindTable<Key, Hash>* table = sharing_ != nullptr ? &(sharing_->*kind) : nullptr;
  PyObject* earlier = table != nullptr ? table->find(key) : nullptr;
  Ref result = earlier != nullptr ? Ref::borrow(earlier) : make();
  if (table != nullptr && earlier == nullptr) {
    table->enter(key, result.get());
  }
  return result;
}

Ref Decoder::made(PyObject* new_reference) {
  if (new_reference == nullptr) {
    abort_unmade_value(runtime_.builtins_module);
  }
  return Ref::steal(new_reference);
}

void Decoder::missing_values(std::size_t remaining) {
  report_and_abort(runtime_.builtins_module, "Missing values %d\n", static_cast<int>(remaining));
}

void Decoder::missing_decoding(int tag) {
  report_and_abort(runtime_.builtins_module, "Missing decoding for %d\n", tag);
}

}  // namespace constants
