// Reads the blob's little-endian fields byte by byte, so the loader does not
// depend on the host's byte order or on the alignment of the blob.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace constants {

class Cursor {
 public:
  explicit Cursor(const std::uint8_t* at) : at_(at) {}

  const std::uint8_t* position() const { return at_; }
  std::uint8_t peek() const { return *at_; }
  std::uint8_t byte() { return *at_++; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::uint64_t u64() { return little_endian(8); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

  // A signed 32-bit count or length; zero or less means no elements.
  std::size_t count() {
    std::int32_t n = i32();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Text ended by NUL. The NUL is skipped but stays behind the view's data,
  // so data() can be passed on as a C string.
  std::string_view text() {
    const char* start = reinterpret_cast<const char*>(at_);
    std::size_t length = std::strlen(start);
    at_ += length + 1;
    return {start, length};
  }

  std::string_view bytes(std::size_t length) {
    const char* start = reinterpret_cast<const char*>(at_);
    at_ += length;
    return {start, length};
  }

 private:
  std::uint64_t little_endian(int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{at_[i]} << (8 * i);
    at_ += width;
    return value;
  }

  const std::uint8_t* at_;
};

}  // namespace constants
