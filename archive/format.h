// ZIP record layouts: signatures, sizes and little-endian field access shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace archive::format {

// Compared as little-endian values: 0x04034b50 stands in the file as the bytes 50 4b 03 04, "PK"
// and then 3, 4.
inline constexpr std::uint32_t local_signature = 0x04034b50;
inline constexpr std::uint32_t central_signature = 0x02014b50;
inline constexpr std::uint32_t end_signature = 0x06054b50;
inline constexpr std::uint32_t zip64_end_signature = 0x06064b50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
inline constexpr std::uint32_t descriptor_signature = 0x08074b50;

// Fixed parts only: names, extra fields and comments come after these bytes, so a record's full
// length has to add their lengths.
inline constexpr std::size_t local_size = 30;
inline constexpr std::size_t central_size = 46;
inline constexpr std::size_t end_size = 22;
inline constexpr std::size_t zip64_end_size = 56;
inline constexpr std::size_t zip64_locator_size = 20;
inline constexpr std::uint16_t zip64_extra_id = 0x0001;
// General purpose flag bit 11: the name (and comment) are UTF-8.
inline constexpr std::uint16_t utf8_flag = 0x800;

// The thresholds zipfile writes ZIP64 structures at: it takes 2 GiB - 1, not 4 GiB - 1, for sizes and offsets.
inline constexpr std::uint64_t zip64_limit = (std::uint64_t{1} << 31) - 1;
// The largest count the end record's 16-bit fields can hold.
inline constexpr std::uint64_t file_count_limit = 0xFFFF;
inline constexpr std::uint32_t max32 = 0xFFFFFFFF;

// Counted from the record's first byte. The central CRC lies two bytes further in than the local
// one because a central record also stores the version that made it.
inline constexpr std::size_t central_offset_field = 42;
inline constexpr std::size_t central_crc_field = 16;
inline constexpr std::size_t local_crc_field = 14;

// Reads byte by byte, so neither alignment nor the host's byte order matters. Nothing checks
// bounds: the caller must have at + 2 bytes.
inline std::uint16_t get16(const void* data, std::size_t at) {
  auto* p = static_cast<const unsigned char*>(data) + at;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t get32(const void* data, std::size_t at) {
  auto* p = static_cast<const unsigned char*>(data) + at;
  // Widened before shifting, since a top byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t get64(const void* data, std::size_t at) {
  return static_cast<std::uint64_t>(get32(data, at)) | static_cast<std::uint64_t>(get32(data, at + 4)) << 32;
}

// Overwrites four existing bytes in place, where put32 appends.
inline void set32(void* data, std::size_t at, std::uint32_t value) {
  auto* p = static_cast<unsigned char*>(data) + at;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

inline void set64(void* data, std::size_t at, std::uint64_t value) {
  set32(data, at, static_cast<std::uint32_t>(value));
  set32(data, at + 4, static_cast<std::uint32_t>(value >> 32));
}

inline void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Low half first: 0x04034b50 appends 50 4b, then 03 04.
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace archive::format
