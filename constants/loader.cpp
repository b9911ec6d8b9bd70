/*
 * Finds a named section in the constants blob and has a Decoder fill the caller's table from it.
 * load_section first verifies the blob, because the section scan trusts the header's area length,
 * then locates the section, reads its 16-bit count and decodes that many values. The sharing
 * tables belong to the loader, so values can be shared across the sections it loads.
 */
#include "constants/loader.h"

#include <zlib.h>

#include <cstring>

#include "constants/blob_cursor.h"
#include "constants/decoder.h"
#include "constants/report.h"
#include "constants/sharing.h"
#include "constants/tags.h"

namespace constants {
namespace {

// Also guards the reads of the header and of the section scan: after this,
// the section area lies inside the blob.
bool is_intact(std::span<const std::uint8_t> blob) {
  // Checked before the header is read; it also keeps the subtraction below from wrapping. The
  // length test must likewise precede the checksum, which reads that many bytes.
  bool intact = blob.size() >= section_area_offset;
  if (intact) {
    Cursor header(blob.data() + check_value_offset);
    std::uint32_t check_value = header.u32();
    std::uint32_t area_length = header.u32();
    intact = area_length <= blob.size() - section_area_offset &&
             crc32(crc32(0L, Z_NULL, 0), blob.data() + section_area_offset, area_length) == check_value;
  }
  return intact;
}

std::span<const std::uint8_t> section_area(std::span<const std::uint8_t> blob) {
  return blob.subspan(section_area_offset, Cursor(blob.data() + area_length_offset).u32());
}

}  // namespace

BlobLoader::BlobLoader(std::span<const std::uint8_t> blob, PyObject* builtins_module, PyObject* version_info)
    : blob_(blob), builtins_module_(builtins_module), version_info_(version_info) {}

// Defined here, where SharingTables is complete, as deleting it through sharing_ requires.
BlobLoader::~BlobLoader() = default;

const std::uint8_t* BlobLoader::load_section(PyObject** table, const char* name) {
  verify_once();
  // The bytecode section alone does not create the tables, so loaded first it shares nothing.
  // Loaded after another section, it uses the existing ones.
  if (sharing_ == nullptr && std::strcmp(name, bytecode_section_name) != 0) {
    sharing_ = std::make_unique<SharingTables>();
  }
  const std::uint8_t* body = find_section(name);
  if (body == nullptr) {
    report_and_abort(builtins_module_, "Missing constants section %s\n", name);
  }
  Cursor cursor(body);
  std::size_t count = cursor.u16();
  if (table == nullptr && count > 0) {
    report_and_abort(builtins_module_, "Missing table for constants section %s\n", name);
  }
  Decoder decoder({builtins_module_, version_info_}, sharing_.get(), cursor.position());
  decoder.fill_table(table, count);
  return decoder.position();
}

void BlobLoader::verify_once() {
  if (!verified_ && !is_intact(blob_)) {
    abort_corrupted_blob();
  }
  verified_ = true;
}

// Section: NUL-ended name, u32 size of the rest, then the rest (count,
// values, end marker). Returns the position of the count, or null.
const std::uint8_t* BlobLoader::find_section(const char* name) const {
  std::span<const std::uint8_t> area = section_area(blob_);
  std::size_t name_length = std::strlen(name);
  const std::uint8_t* at = area.data();
  const std::uint8_t* end = area.data() + area.size();
  const std::uint8_t* found = nullptr;
  while (found == nullptr && at < end) {
    auto* name_end = static_cast<const std::uint8_t*>(std::memchr(at, '\0', end - at));
    // Five bytes are the NUL and the four-byte size.
    if (name_end == nullptr || end - name_end < 5) {
      break;  // truncated: no more sections
    }
    Cursor cursor(name_end + 1);
    std::uint32_t size = cursor.u32();
    const std::uint8_t* body = cursor.position();
    // Compares sizes instead of forming body + size, which might point past the blob.
    if (static_cast<std::size_t>(end - body) < size) {
      break;
    }
    bool same_name = static_cast<std::size_t>(name_end - at) == name_length && std::memcmp(at, name, name_length) == 0;
    found = same_name ? body : nullptr;
    // A section named "ab" of size 10 has its body at offset 7, so the next name starts at 17.
    at = body + size;
  }
  return found;
}

}  // namespace constants
