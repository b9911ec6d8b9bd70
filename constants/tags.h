// The byte values of the constants blob, shared by the build-time encoder and
// the loader so the two cannot disagree. No runtime headers here: the encoder
// is a host tool that never embeds the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace constants {

// Blob header: check value, then the length of the section area behind it.
inline constexpr std::size_t check_value_offset = 0;
inline constexpr std::size_t area_length_offset = 4;
inline constexpr std::size_t section_area_offset = 8;

// The section that carries bytecode; its load never creates sharing tables.
inline constexpr char bytecode_section_name[] = ".bytecode";
// The global section's name is the empty string.
inline constexpr char global_section_name[] = "";
inline constexpr char main_section_name[] = "__main__";

// First byte of every encoded value.
enum class Tag : char {
  none = 'n',
  true_value = 't',
  false_value = 'F',
  int32 = 'l',
  int64 = 'q',
  big_int = 'g',
  float64 = 'f',
  special_float = 'Z',
  complex_doubles = 'j',
  complex_call = 'J',
  interned_str = 'a',
  str = 'u',
  sized_str = 'v',
  char_str = 'w',
  bytes = 'c',
  sized_bytes = 'b',
  single_byte = 'd',
  bytearray = 'B',
  tuple = 'T',
  list = 'L',
  dict = 'D',
  set = 'S',
  frozenset = 'P',
  slice = ':',
  range = ';',
  generic_alias = 'G',
  type_union = 'H',
  builtin_type = 'M',
  special_object = 'Q',
  builtin = 'O',
  builtin_exception = 'E',
  previous = 'p',
  address = 'X',
  end = '.',
};

// Sign byte of a big integer; any other byte means positive.
inline constexpr char negative_sign = '-';

// Selector of Tag::special_float, in the order of special_float_bits.
enum class SpecialFloat : std::uint8_t { plus_zero, minus_zero, nan, minus_nan, plus_inf, minus_inf };
inline constexpr std::size_t special_float_count = 6;
inline constexpr std::uint64_t special_float_bits[special_float_count] = {
    0x0000000000000000, 0x8000000000000000, 0x7FF8000000000000,
    0xFFF8000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
};

// Selector of Tag::builtin_type.
enum class BuiltinType : std::uint8_t {
  none_type,
  ellipsis_type,
  not_implemented_type,
  function,
  generator,
  builtin_function,
  code,
};
inline constexpr std::size_t builtin_type_count = 7;

// Selector of Tag::special_object.
enum class SpecialObject : std::uint8_t { ellipsis, not_implemented, version_info };
inline constexpr std::size_t special_object_count = 3;

}  // namespace constants
