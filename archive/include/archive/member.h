// One member of a job archive as its central-directory record and its local header describe it: what the reader
// finds (reader.h), the checks and the copy work with (writer.h), and a failure names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <archive/types.h>

namespace archive {

// One central-directory record, ZIP64 fields resolved, and where its member lies in the file.
struct Member {
  std::string_view name;     // raw name bytes as stored (NUL bytes, code page 437, Shift-JIS ... kept)
  std::string_view extra;    // the record's extra field
  std::string_view comment;  // the record's comment
  std::uint16_t version_made = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;  // as the record holds it: relative to the start of the ZIP data

  // From the local header: absolute file positions.
  std::uint64_t header_position = 0;
  std::uint64_t data_position = 0;
  // Local header, data and data descriptor: the bytes that are copied as stored end here, inside the file.
  std::uint64_t stored_end = 0;
  std::uint16_t local_flags = 0;
  std::uint32_t local_header_size = 0;  // the fixed part, name and extra field
  std::uint32_t descriptor_size = 0;    // 0 without a data descriptor

  // Where the record lies inside the kept directory bytes, and where its ZIP64 offset field is (-1: the record
  // keeps the offset in its 32-bit field).
  std::size_t record_offset = 0;
  std::size_t record_size = 0;
  std::ptrdiff_t zip64_offset_field = -1;

  bool encrypted() const { return flags & 0x1; }
  bool utf8() const { return flags & 0x800; }
  // Either header saying so is enough: the bytes that follow the data are copied whenever one of them announces
  // a descriptor, and must then be one.
  bool has_descriptor() const { return (flags | local_flags) & 0x8; }
  MemberName failure_name() const { return {std::string(name), utf8()}; }
};

// Members a copy carried over without checking their content, counted per reason.
struct Unchecked {
  enum class Reason {
    encrypted,   // flag bit 0, or AES (method 99): nothing to check without the password
    method,      // no decoder for `method` in this build (Deflate64 is 9)
    dictionary,  // LZMA asking for a dictionary past what one check may take (64 MiB)
  };
  Reason reason = Reason::encrypted;
  std::uint16_t method = 0;  // the member's method (the one without a decoder, for Reason::method)
  std::size_t members = 0;
};

}  // namespace archive
