// CRC-32 as ZIP stores it (zlib's crc32, the reflected IEEE polynomial), taken over pieces. ISA-L's where the build
// found it: with the processor's carry-less multiply it runs about twice as fast as zlib's tables (libdeflate's
// lies between), and the checks of the stored members are that and nothing else (bench/archive/codec_bench).
// zlib's elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive::checksum {

// `crc` is the value of the pieces before this one: 0 to start.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace archive::checksum
