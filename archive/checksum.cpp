/*
 * Picks the CRC-32 library when compiling; either one carries on from the caller's value and keeps
 * nothing between calls.
 */
#include "checksum.h"

#if DOVE_ARCHIVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace archive::checksum {

#if DOVE_ARCHIVE_ISAL

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

#else

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
  // crc32_z takes a size_t, so a long piece is not cut to zlib's 32-bit uInt.
  return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

#endif

}  // namespace archive::checksum
