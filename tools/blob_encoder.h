// Build-time encoder of the constants blob. A Value is already its encoding
// (tag byte and payload), so values compose by concatenation. Encoding faults
// (a count too large, a NUL in a name) throw std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "constants/tags.h"

namespace blob_encoder {

struct Value {
  std::vector<std::uint8_t> encoded;
};

// Back to back, as one value: lets tests write malformed containers.
Value operator+(Value first, const Value& second);

// The forms the section lists use; each picks the shortest encoding.
Value none();
Value integer(std::int64_t number);
Value real(double number);
// A str that is not interned.
Value text(std::string_view utf8);
// An interned str.
Value name(std::string_view utf8);
Value bytes(std::string_view contents);
// String literals keep the NULs inside them.
template <std::size_t size>
Value text(const char (&literal)[size]) {
  return text(std::string_view(literal, size - 1));
}
template <std::size_t size>
Value name(const char (&literal)[size]) {
  return name(std::string_view(literal, size - 1));
}
template <std::size_t size>
Value bytes(const char (&literal)[size]) {
  return bytes(std::string_view(literal, size - 1));
}
Value tuple(std::vector<Value> items);
Value dict(std::vector<Value> keys, std::vector<Value> values);
Value slice(Value start, Value stop, Value step);

// Any size of int, as decimal digits with an optional leading '-'.
Value integer_decimal(std::string_view digits);
// Always the big-int form; chunks most significant first.
Value big_integer(bool negative, std::vector<std::uint64_t> chunks);
Value boolean(bool value);
// Always the binary64 form, whatever the bits.
Value real_bits(std::uint64_t bits);
// The special-float form with a raw selector (constants::SpecialFloat).
Value special_real(std::uint8_t selector);
Value complex_number(double real_part, double imaginary_part);
Value complex_call(Value real_part, Value imaginary_part);
// Always the length-prefixed str form.
Value sized_text(std::string_view utf8);
// Always the length-prefixed bytes form.
Value sized_bytes(std::string_view contents);
Value single_byte(std::uint8_t byte);
Value bytearray(std::string_view contents);
Value list(std::vector<Value> items);
Value set(std::vector<Value> items);
Value frozenset(std::vector<Value> items);
Value range(Value start, Value stop, Value step);
Value generic_alias(Value origin, Value arguments);
// `items` must decode to a tuple of at least one item.
Value type_union(Value items);
Value builtin_type(std::uint8_t selector);    // constants::BuiltinType
Value special_object(std::uint8_t selector);  // constants::SpecialObject
Value builtin(std::string_view name);
Value builtin_exception(std::string_view name);
// The value decoded just before, at the same level.
Value previous();
// Table slots only: the slot gets the address of `raw` inside the blob.
Value address_of(std::string_view raw);
Value end_marker();
Value raw(std::vector<std::uint8_t> bytes);

struct Section {
  std::string name;
  std::vector<Value> values;
};

// Header (CRC-32 of the section area, its length), then the sections in the
// given order.
std::vector<std::uint8_t> encode_blob(const std::vector<Section>& sections);

}  // namespace blob_encoder
