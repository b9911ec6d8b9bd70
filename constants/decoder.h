// Decodes the values of one section. Any fault reports and aborts (see
// report.h), so every function here returns a usable object.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "constants/blob_cursor.h"
#include "constants/sharing.h"
#include "constants/tags.h"
#include "refs/ref.h"

namespace constants {

// Borrowed runtime objects the values may refer to.
struct RuntimeObjects {
  PyObject* builtins_module;
  PyObject* version_info;
};

class Decoder {
 public:
  // `sharing` may be null: then nothing is shared.
  Decoder(RuntimeObjects runtime, SharingTables* sharing, const std::uint8_t* at)
      : runtime_(runtime), sharing_(sharing), cursor_(at) {}

  // Decodes `count` values into table[0..count-1].
  void fill_table(PyObject** table, std::size_t count);
  const std::uint8_t* position() const { return cursor_.position(); }

 private:
  using Ref = refs::Ref;

  // `previous` is the value decoded just before at the same level (null for
  // the first); `remaining` counts the values still expected there,
  // this one included.
  Ref value(PyObject* previous, std::size_t remaining);
  Ref value_of_tag(Tag tag, PyObject* previous, std::size_t remaining);
  std::vector<Ref> values_in_order(std::size_t count);
  template <std::size_t count>
  std::array<Ref, count> arguments();

  Ref integer(std::int64_t number);
  Ref big_integer();
  Ref integer_from_magnitude(bool negative, std::string_view magnitude);
  Ref real(std::uint64_t bits);
  Ref special_real();
  PyObject* special_float(std::size_t selector);
  Ref complex_from_doubles();
  Ref complex_from_values();
  Ref str(std::string_view utf8);
  Ref interned(Ref str);
  Ref bytes(std::string_view contents);
  Ref bytearray();
  Ref sequence(PyObject* (*make)(Py_ssize_t), ContainerTable SharingTables::*kind);
  Ref dict();
  Ref set();
  Ref frozenset();
  Ref add_to_set(Ref set, std::size_t count);
  PyObject* empty_frozenset();
  Ref slice();
  Ref range();
  Ref generic_alias();
  Ref type_union();
  Ref builtin_type();
  Ref special_object();
  Ref builtin(std::string_view name);
  Ref previous_value(PyObject* previous);
  PyObject* address();

  Ref shared(ContainerTable SharingTables::*kind, Ref made, const Elements& elements);
  template <class Key, class Hash, class Make>
  Ref shared_or_made(KindTable<Key, Hash> SharingTables::*kind, const Key& key, Make make);

  // Takes over a new reference; a null one is a runtime failure.
  Ref made(PyObject* new_reference);
  [[noreturn]] void missing_values(std::size_t remaining);
  [[noreturn]] void missing_decoding(int tag);

  RuntimeObjects runtime_;
  SharingTables* sharing_;
  Cursor cursor_;
};

}  // namespace constants
