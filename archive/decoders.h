// The decoders of the compression methods this build can check: raw deflate always (zlib's inflate), libbz2's
// bzip2 and liblzma's LZMA where the build found those libraries. Each works over buffers its caller owns, so
// memory does not grow with a member's size.
//
// Deflate is zlib's alone, since zipfile reads through zlib: its verdict on a stream is the one a reader of the
// saved archive meets. ISA-L inflates the print job's slices a few per cent faster than zlib does with ISA-L's
// CRC-32 beside it, but it accepts streams zlib refuses (dynamic Huffman codes that are incomplete, for literals and
// lengths, distances or the code lengths themselves), which it inflates to the right CRC-32 and size; libdeflate,
// about a fifth faster, accepts more still (tests/fuzz/deflate_fuzz counts both; bench/archive/codec_bench has the
// speeds). A faster decoder could take zlib's place only where that target finds it agreeing on every stream.
#pragma once

#include <archive/reader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace archive {

inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflated = 8;
inline constexpr std::uint16_t method_bzip2 = 12;
inline constexpr std::uint16_t method_lzma = 14;
inline constexpr std::uint16_t method_aes = 99;

// What one call of a decoder did.
struct Decoded {
  std::size_t consumed = 0;
  std::size_t made = 0;
  bool ended = false;  // the stream's end was reached: no more output will come
  // The decoder's refusal in its own words, without the member's name (damaged), or out of memory (io).
  Result<void> status;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Gets ready for `member`'s stream, which starts at `position` in the source and takes `left` bytes. A stream
  // that begins with a header of its method's own (LZMA's properties) is read here, and both moved past it.
  virtual Result<void> start(const Archive& source, const Member& member, std::uint64_t& position,
                             std::uint64_t& left) = 0;
  // Decodes from `in` (may be empty once the input is used up) into `out`, which has room for `out_size` bytes.
  virtual Decoded decode(const char* in, std::size_t in_size, char* out, std::size_t out_size) = 0;
};

// Whether this build decodes the method (stored members need no decoder and are not counted here).
bool has_decoder(std::uint16_t method);

// A decoder for the method, which has_decoder accepts. An LZMA decoder takes a dictionary of at most
// `dictionary_limit` bytes (never less than LZMA's least, 4 KiB).
std::unique_ptr<Decoder> make_decoder(std::uint16_t method, std::uint64_t dictionary_limit);

// The dictionary an LZMA member's check takes: what its properties ask for, no more than its uncompressed size
// needs. Nothing when its header cannot be read; the check then says what is wrong.
std::optional<std::uint64_t> lzma_dictionary(const Archive& source, const Member& member);

}  // namespace archive
