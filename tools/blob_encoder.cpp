/*
 * Builds the constants blob in memory, from single values up to the checksummed whole. The value
 * makers write a tag byte and then a payload, and containers append the finished encodings of
 * their items, so nothing is patched afterwards. encode_blob groups values into named sections and
 * puts the header in front. Multi-byte numbers are little-endian throughout, and the checks on
 * counts, digits and embedded NULs throw before a damaged result can be returned.
 */
#include "tools/blob_encoder.h"

#include <zlib.h>

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace blob_encoder {
namespace {

using constants::Tag;

void put_byte(std::vector<std::uint8_t>& out, std::uint8_t byte) { out.push_back(byte); }

// Every run of bytes is appended here, grown first and then copied into: at
// -O2 and above, g++ 12 takes vector::insert into a vector that holds only its
// tag byte for a copy past that byte (a false -Warray-bounds).
void put_bytes(std::vector<std::uint8_t>& out, const void* bytes, std::size_t size) {
  // An empty vector or string_view may have a null data pointer, which memcpy must not be given
  // even for zero bytes.
  if (size == 0) {
    return;
  }
  std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, bytes, size);
}

// Writes the low `width` bytes, lowest first: 0x0102 with width 2 gives 02 01. Higher bytes are
// dropped silently, so range checks are up to the callers.
void put_little_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void put_i32(std::vector<std::uint8_t>& out, std::size_t count) {
  // The limit is that of a signed 32-bit number, 2147483647, although four bytes could hold twice
  // as much.
  if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("count does not fit the blob's 32-bit field");
  }
  put_little_endian(out, count, 4);
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) { put_bytes(out, text.data(), text.size()); }

void put_nul_ended(std::vector<std::uint8_t>& out, std::string_view text) {
  // A NUL within the text would look like its end, and the rest would be read as the next item.
  if (text.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("NUL inside NUL-ended text");
  }
  put_text(out, text);
  put_byte(out, 0);
}

void put_value(std::vector<std::uint8_t>& out, const Value& value) {
  put_bytes(out, value.encoded.data(), value.encoded.size());
}

void put_values(std::vector<std::uint8_t>& out, const std::vector<Value>& values) {
  for (const Value& value : values) {
    put_value(out, value);
  }
}

Value tagged(Tag tag) { return Value{{static_cast<std::uint8_t>(tag)}}; }

Value nul_ended(Tag tag, std::string_view text) {
  Value value = tagged(tag);
  put_nul_ended(value.encoded, text);
  return value;
}

Value sized(Tag tag, std::string_view contents) {
  Value value = tagged(tag);
  put_i32(value.encoded, contents.size());
  put_text(value.encoded, contents);
  return value;
}

// The count is the number of items, not of bytes. dict relies on this by passing its keys alone,
// which makes the count the number of pairs.
Value container(Tag tag, const std::vector<Value>& items) {
  Value value = tagged(tag);
  put_i32(value.encoded, items.size());
  put_values(value.encoded, items);
  return value;
}

Value selected(Tag tag, std::uint8_t selector) {
  Value value = tagged(tag);
  put_byte(value.encoded, selector);
  return value;
}

// No count is written, so the tag alone has to tell a reader how many values follow.
Value with_arguments(Tag tag, const std::vector<Value>& arguments) {
  Value value = tagged(tag);
  put_values(value.encoded, arguments);
  return value;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Decimal digits to 64-bit chunks, least significant first.
std::vector<std::uint64_t> chunks_of_decimal(std::string_view digits) {
  std::vector<std::uint64_t> chunks;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') {
      throw std::invalid_argument("not a decimal integer");
    }
    unsigned __int128 carry = static_cast<unsigned>(digit - '0');
    // Multiplies the whole number by ten and adds the digit, passing the overflow of each chunk to
    // the next. For 18446744073709551616 the last step computes 1844674407370955161 * 10 + 6,
    // which leaves 0 in the first chunk and carries 1 into a new one.
    for (std::uint64_t& chunk : chunks) {
      carry += static_cast<unsigned __int128>(chunk) * 10;
      chunk = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    // Leading zeros add no chunk, so "0" and "000" both give an empty vector.
    if (carry != 0) {
      chunks.push_back(static_cast<std::uint64_t>(carry));
    }
  }
  return chunks;
}

}  // namespace

Value operator+(Value first, const Value& second) {
  put_value(first.encoded, second);
  return first;
}

Value none() { return tagged(Tag::none); }

Value integer(std::int64_t number) {
  bool fits_int32 =
      std::numeric_limits<std::int32_t>::min() <= number && number <= std::numeric_limits<std::int32_t>::max();
  Value value = tagged(fits_int32 ? Tag::int32 : Tag::int64);
  // The unsigned cast keeps the two's complement bits, so the low bytes are right for negative
  // numbers as well: -1 becomes four FF bytes, and 300 becomes 2C 01 00 00.
  put_little_endian(value.encoded, static_cast<std::uint64_t>(number), fits_int32 ? 4 : 8);
  return value;
}

Value real(double number) {
  auto bits = std::bit_cast<std::uint64_t>(number);
  for (std::size_t selector = 0; selector < constants::special_float_count; ++selector) {
    // Compares bits rather than numbers, because == would treat 0.0 and -0.0 as equal and would
    // not match a NaN with itself.
    if (bits == constants::special_float_bits[selector]) {
      return special_real(static_cast<std::uint8_t>(selector));
    }
  }
  return real_bits(bits);
}

// Text with a NUL inside needs the length-prefixed form; other text saves the four length bytes by
// ending in a NUL.
Value text(std::string_view utf8) { return has_nul(utf8) ? sized_text(utf8) : nul_ended(Tag::str, utf8); }

Value name(std::string_view utf8) {
  // The size is in UTF-8 bytes, so a single non-ASCII character takes the interned_str form. A
  // lone NUL passes this test and is stored as its selector byte, while a longer name with a NUL
  // inside throws.
  bool one_ascii_char = utf8.size() == 1 && static_cast<std::uint8_t>(utf8[0]) < 0x80;
  return one_ascii_char ? selected(Tag::char_str, static_cast<std::uint8_t>(utf8[0]))
                        : nul_ended(Tag::interned_str, utf8);
}

Value bytes(std::string_view contents) {
  return has_nul(contents) ? sized_bytes(contents) : nul_ended(Tag::bytes, contents);
}

Value tuple(std::vector<Value> items) { return container(Tag::tuple, items); }

Value dict(std::vector<Value> keys, std::vector<Value> values) {
  if (keys.size() != values.size()) {
    throw std::invalid_argument("a dict needs as many values as keys");
  }
  // Keys come first as a block, then the values in the same order: two pairs are laid out as count
  // 2, key, key, value, value.
  Value value = container(Tag::dict, keys);
  put_values(value.encoded, values);
  return value;
}

Value slice(Value start, Value stop, Value step) { return with_arguments(Tag::slice, {start, stop, step}); }

Value integer_decimal(std::string_view digits) {
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  // Catches both an empty string and a lone minus sign, which the digit loop would otherwise turn
  // into zero.
  if (digits.empty()) {
    throw std::invalid_argument("not a decimal integer");
  }
  std::vector<std::uint64_t> chunks = chunks_of_decimal(digits);
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Zero has no chunks, so this must come before chunks[0] is read; "-0" also ends up as plain 0.
  if (chunks.empty()) {
    return integer(0);
  }
  // The negative range reaches one further: 9223372036854775808 fits with a minus sign but takes
  // the big-int form without one.
  if (chunks.size() == 1 && chunks[0] <= largest + (negative ? 1 : 0)) {
    // Negating in unsigned arithmetic avoids signed overflow for the lowest 64-bit value, whose
    // magnitude has no positive counterpart.
    return integer(static_cast<std::int64_t>(negative ? 0 - chunks[0] : chunks[0]));
  }
  // The chunks were computed least significant first, so they are reversed for big_integer.
  return big_integer(negative, std::vector<std::uint64_t>(chunks.rbegin(), chunks.rend()));
}

// The chunks are written as given, without trimming zeros or switching to a shorter form, so a
// small number can be forced into this encoding.
Value big_integer(bool negative, std::vector<std::uint64_t> chunks) {
  Value value = selected(Tag::big_int, negative ? constants::negative_sign : '+');
  put_i32(value.encoded, chunks.size());
  for (std::uint64_t chunk : chunks) {
    put_little_endian(value.encoded, chunk, 8);
  }
  return value;
}

Value boolean(bool value) { return tagged(value ? Tag::true_value : Tag::false_value); }

Value real_bits(std::uint64_t bits) {
  Value value = tagged(Tag::float64);
  put_little_endian(value.encoded, bits, 8);
  return value;
}

Value special_real(std::uint8_t selector) { return selected(Tag::special_float, selector); }

Value complex_number(double real_part, double imaginary_part) {
  Value value = tagged(Tag::complex_doubles);
  // Both parts are stored as raw bits, which preserves signed zeros and NaN payloads.
  put_little_endian(value.encoded, std::bit_cast<std::uint64_t>(real_part), 8);
  put_little_endian(value.encoded, std::bit_cast<std::uint64_t>(imaginary_part), 8);
  return value;
}

Value complex_call(Value real_part, Value imaginary_part) {
  return with_arguments(Tag::complex_call, {real_part, imaginary_part});
}

Value sized_text(std::string_view utf8) { return sized(Tag::sized_str, utf8); }
Value sized_bytes(std::string_view contents) { return sized(Tag::sized_bytes, contents); }
Value single_byte(std::uint8_t byte) { return selected(Tag::single_byte, byte); }
Value bytearray(std::string_view contents) { return sized(Tag::bytearray, contents); }
Value list(std::vector<Value> items) { return container(Tag::list, items); }
Value set(std::vector<Value> items) { return container(Tag::set, items); }
Value frozenset(std::vector<Value> items) { return container(Tag::frozenset, items); }
Value range(Value start, Value stop, Value step) { return with_arguments(Tag::range, {start, stop, step}); }
Value generic_alias(Value origin, Value arguments) { return with_arguments(Tag::generic_alias, {origin, arguments}); }
Value type_union(Value items) { return with_arguments(Tag::type_union, {items}); }
Value builtin_type(std::uint8_t selector) { return selected(Tag::builtin_type, selector); }
Value special_object(std::uint8_t selector) { return selected(Tag::special_object, selector); }
Value builtin(std::string_view name) { return nul_ended(Tag::builtin, name); }
Value builtin_exception(std::string_view name) { return nul_ended(Tag::builtin_exception, name); }
Value previous() { return tagged(Tag::previous); }
Value address_of(std::string_view raw) { return sized(Tag::address, raw); }
Value end_marker() { return tagged(Tag::end); }
// Adds no tag and checks nothing; the bytes must supply their own tag if they are to stand as a
// value.
Value raw(std::vector<std::uint8_t> bytes) { return Value{std::move(bytes)}; }

// A section is its NUL-ended name, a 4-byte body size, and the body: a 2-byte value count, the
// values and an end tag. A section named "a" holding one none has a 4-byte body and takes 10
// bytes, and the 8-byte header makes the blob 18.
std::vector<std::uint8_t> encode_blob(const std::vector<Section>& sections) {
  std::vector<std::uint8_t> area;
  for (const Section& section : sections) {
    if (section.values.size() > std::numeric_limits<std::uint16_t>::max()) {
      throw std::invalid_argument("too many values in section " + section.name);
    }
    // Built apart from the area because its size has to be written before it.
    std::vector<std::uint8_t> body;
    put_little_endian(body, section.values.size(), 2);
    put_values(body, section.values);
    put_byte(body, static_cast<std::uint8_t>(Tag::end));
    put_nul_ended(area, section.name);
    // A body too large for four bytes would be cut short here, but the area contains that body, so
    // the check after the loop then throws.
    put_little_endian(area, body.size(), 4);
    put_bytes(area, body.data(), body.size());
  }
  if (area.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("blob too large");
  }
  std::vector<std::uint8_t> blob;
  // The checksum covers the section area but not the length field after it. The inner crc32 call
  // with Z_NULL supplies zlib's starting value.
  put_little_endian(blob, crc32_z(crc32(0L, Z_NULL, 0), area.data(), area.size()), 4);
  put_little_endian(blob, area.size(), 4);
  put_bytes(blob, area.data(), area.size());
  return blob;
}

}  // namespace blob_encoder
