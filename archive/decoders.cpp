/*
 * Decodes the compressed data of archive members piece by piece, from and into buffers the caller
 * owns. make_decoder picks one of three library wrappers by method; its start prepares a stream
 * for one member, and must succeed before decode is called. Each decode call points the library's
 * stream at the caller's buffers, makes one library call, turns an error status into a failure,
 * and lets counted work out how much was read and written. LZMA members carry a small header ahead
 * of their stream, which read_lzma_header parses both for the decoder's start and for
 * lzma_dictionary.
 */
#include "decoders.h"

#include "failure.h"
#include "format.h"
#include "platform/file_io.h"

#include <zlib.h>
#if DOVE_ARCHIVE_BZIP2
#include <bzlib.h>
#endif
#if DOVE_ARCHIVE_LZMA
#include <lzma.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace archive {

namespace {

Failure out_of_memory() { return fail_io("Not enough memory to check the job archive", ENOMEM); }

// The texts are those of Python's zlib, bz2 and lzma modules for the same errors.
Decoded refused(std::string text) {
  Decoded decoded;
  decoded.status = damaged(std::move(text));
  return decoded;
}

// The step one call of a library made, from the room it left. A failed call's counts are never read, and a library
// that leaves more room than it was given is refused rather than believed: ISA-L was seen to on some damaged
// streams (avail_in 2^32 - 1 after 40 bytes).
Decoded counted(Decoded decoded, std::size_t in_size, std::size_t in_left, std::size_t out_size, std::size_t out_left,
                bool ended) {
  // Returned as it came, so a failure leaves here with consumed and made at 0 and ended false.
  if (decoded.status.failed()) {
    return decoded;
  }
  if (in_left > in_size || out_left > out_size) {
    return refused("Compressed data could not be decoded");
  }
  // With 100 bytes given and 30 left, consumed is 70; with room for 4096 and none left, made is
  // 4096. The check above keeps these unsigned subtractions from wrapping.
  decoded.consumed = in_size - in_left;
  decoded.made = out_size - out_left;
  decoded.ended = ended;
  return decoded;
}

class Inflater : public Decoder {
 public:
  ~Inflater() override {
    // Only a stream that inflateInit2 set up has state to free; ready_ stays false until that has
    // worked once.
    if (ready_) {
      inflateEnd(&stream_);
    }
  }

  Result<void> start(const Archive&, const Member&, std::uint64_t&, std::uint64_t&) override {
    // Negative window bits ask for raw deflate, without zlib's header and checksum, which is how
    // ZIP stores it. The first start allocates the state; later ones only reset it, so one
    // Inflater can serve many members in turn.
    int status = ready_ ? inflateReset(&stream_) : inflateInit2(&stream_, -MAX_WBITS);
    if (status != Z_OK) {
      return status == Z_MEM_ERROR ? out_of_memory() : fail(Failure::Kind::internal, "Could not start zlib's inflate");
    }
    ready_ = true;
    return {};
  }

  Decoded decode(const char* in, std::size_t in_size, char* out, std::size_t out_size) override {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    // zlib counts in uInt, narrower than size_t on 64-bit systems, so a buffer's size must fit in
    // one.
    stream_.avail_in = static_cast<uInt>(in_size);
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(out_size);
    int status = inflate(&stream_, Z_NO_FLUSH);
    Decoded decoded;
    // Z_BUF_ERROR is let through as no failure: it only means that this call could make no
    // progress, as with empty input and nothing pending. The caller then sees consumed and made
    // both 0 with ended false, and has to take that as its sign to stop or to bring more input.
    if (status == Z_MEM_ERROR) {
      decoded.status = out_of_memory();
    } else if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      decoded = refused("Error " + std::to_string(status) +
                        " while decompressing data: " + (stream_.msg ? stream_.msg : "unknown error"));
    }
    return counted(std::move(decoded), in_size, stream_.avail_in, out_size, stream_.avail_out, status == Z_STREAM_END);
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

#if DOVE_ARCHIVE_BZIP2
class Bunzipper : public Decoder {
 public:
  ~Bunzipper() override { end(); }

  // libbz2 has no reset: each member gets a decoder of its own.
  Result<void> start(const Archive&, const Member&, std::uint64_t&, std::uint64_t&) override {
    // The old state has to be freed before stream_ is overwritten, since stream_ holds the only
    // pointer to it.
    end();
    stream_ = bz_stream{};
    // The zeros select no diagnostic output and libbz2's faster algorithm, which takes more memory
    // than its small one.
    int status = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (status != BZ_OK) {
      return status == BZ_MEM_ERROR ? out_of_memory() : fail(Failure::Kind::internal, "Could not start libbz2");
    }
    ready_ = true;
    return {};
  }

  Decoded decode(const char* in, std::size_t in_size, char* out, std::size_t out_size) override {
    stream_.next_in = const_cast<char*>(in);
    stream_.avail_in = static_cast<unsigned>(in_size);
    stream_.next_out = out;
    stream_.avail_out = static_cast<unsigned>(out_size);
    int status = BZ2_bzDecompress(&stream_);
    Decoded decoded;
    // libbz2 has no counterpart of Z_BUF_ERROR: a call without progress returns BZ_OK with both
    // counts 0. After BZ_STREAM_END a further call gives BZ_SEQUENCE_ERROR, refused below as
    // unrecognized, so decoding must stop once ended is true.
    if (status == BZ_MEM_ERROR) {
      decoded.status = out_of_memory();
    } else if (status == BZ_DATA_ERROR || status == BZ_DATA_ERROR_MAGIC) {
      decoded = refused("Invalid data stream");
    } else if (status != BZ_OK && status != BZ_STREAM_END) {
      decoded = refused("Unrecognized error from libbzip2: " + std::to_string(status));
    }
    return counted(std::move(decoded), in_size, stream_.avail_in, out_size, stream_.avail_out, status == BZ_STREAM_END);
  }

 private:
  // Clearing ready_ makes a second call harmless: when start fails after its own end(), the
  // destructor finds nothing left to free.
  void end() {
    if (ready_) {
      BZ2_bzDecompressEnd(&stream_);
      ready_ = false;
    }
  }

  bz_stream stream_{};
  bool ready_ = false;
};
#endif

// zipfile's framing of an LZMA member: a 2-byte version, a 2-byte size of the properties, the LZMA1 properties
// (one byte of lc/lp/pb, then the dictionary size), and the raw LZMA1 stream.
constexpr std::size_t lzma_header_size = 4;
constexpr std::size_t lzma_properties_size = 5;
constexpr std::uint64_t lzma_least_dictionary = 4096;

// The properties stay encoded as the member holds them, while dictionary is the size after
// capping, so the two may disagree; start_raw decodes the first and then puts the second in place.
struct LzmaHeader {
  unsigned char properties[lzma_properties_size] = {};
  std::uint64_t dictionary = 0;
};

// The properties, and the dictionary they need for this member; refused as zipfile's lzma module would.
Result<void> read_lzma_header(const Archive& source, const Member& member, LzmaHeader& header) {
  unsigned char bytes[lzma_header_size + lzma_properties_size];
  // Checked before reading, so that a member shorter than these 9 bytes never has the bytes of
  // whatever follows it taken for its header.
  if (member.compressed_size < sizeof bytes) {
    return damaged("Compressed file ended before the end-of-stream marker was reached");
  }
  platform::Made<std::size_t> got = platform::read_at(source.fd(), bytes, sizeof bytes, member.data_position);
  if (!got.ok()) {
    return read_failure(got.error());
  }
  if (got.value() != sizeof bytes) {
    return damaged("Compressed file ended before the end-of-stream marker was reached");
  }
  // The properties' size sits at offset 2, after the version, which is not examined.
  if (format::get16(bytes, 2) != lzma_properties_size) {
    return damaged("Invalid or unsupported options");
  }
  // Byte 0 of the properties packs lc/lp/pb, so the dictionary size is read from offset 1. If it
  // asks for 16 MiB, a member of 1 MiB gets 1 MiB, and one of 100 bytes gets 4096.
  std::copy(bytes + lzma_header_size, bytes + sizeof bytes, header.properties);
  // A dictionary larger than the content is never used past the content's end.
  header.dictionary = std::min<std::uint64_t>(format::get32(header.properties, 1),
                                              std::max(member.uncompressed_size, lzma_least_dictionary));
  return {};
}

#if DOVE_ARCHIVE_LZMA
class Unlzma : public Decoder {
 public:
  explicit Unlzma(std::uint64_t dictionary_limit) : dictionary_limit_(dictionary_limit) {}
  // No flag is needed here: lzma_end does nothing to a stream that still holds LZMA_STREAM_INIT.
  ~Unlzma() override { lzma_end(&stream_); }

  Result<void> start(const Archive& source, const Member& member, std::uint64_t& position,
                     std::uint64_t& left) override {
    LzmaHeader header;
    Result<void> status = read_lzma_header(source, member, header);
    if (status.ok()) {
      status = start_raw(header, member.uncompressed_size);
    }
    // Both move only on success: position 1000 and left 500 become 1009 and 491. read_lzma_header
    // has refused members under 9 bytes, so left cannot wrap when it is the member's compressed
    // size.
    if (status.ok()) {
      position += lzma_header_size + lzma_properties_size;
      left -= lzma_header_size + lzma_properties_size;
    }
    return status;
  }

  Decoded decode(const char* in, std::size_t in_size, char* out, std::size_t out_size) override {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(in);
    stream_.avail_in = in_size;
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
    stream_.avail_out = out_size;
    lzma_ret status = lzma_code(&stream_, LZMA_RUN);
    Decoded decoded;
    // LZMA_BUF_ERROR passes as no failure, like zlib's: liblzma returns it when calls in a row
    // make no progress, and decoding can go on once there is more input or room.
    if (status == LZMA_MEM_ERROR) {
      decoded.status = out_of_memory();
    } else if (status == LZMA_DATA_ERROR) {
      decoded = refused("Corrupt input data");
    } else if (status == LZMA_OPTIONS_ERROR) {
      decoded = refused("Invalid or unsupported options");
    } else if (status != LZMA_OK && status != LZMA_STREAM_END && status != LZMA_BUF_ERROR) {
      decoded = refused("Unrecognized error from liblzma: " + std::to_string(status));
    }
    return counted(std::move(decoded), in_size, stream_.avail_in, out_size, stream_.avail_out,
                   status == LZMA_STREAM_END);
  }

 private:
  // LZMA1 with the directory's uncompressed size, an end marker allowed there: zipfile writes one (flag bit 1),
  // other writers may not. The size bounds the output, and the dictionary with it.
  Result<void> start_raw(const LzmaHeader& header, std::uint64_t size) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // With a null allocator the options come from malloc, hence the std::free below. It runs on
    // failure too, where the pointer is null and freeing it does nothing.
    lzma_ret status = lzma_properties_decode(&filters[0], nullptr, header.properties, lzma_properties_size);
    if (status == LZMA_OK) {
      // The limit is applied first and the 4096 floor last, so the floor wins: 64 MiB under a
      // limit of 16 MiB gives 16 MiB, and a header asking for 0 gives 4096.
      auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
      options->dict_size =
          static_cast<std::uint32_t>(std::max(std::min(header.dictionary, dictionary_limit_), lzma_least_dictionary));
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      // The size travels in two 32-bit halves: 5 GiB (0x140000000) becomes low 0x40000000 and high
      // 1.
      options->ext_size_low = static_cast<std::uint32_t>(size);
      options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
      // liblzma can initialise a stream again without lzma_end in between, so the same Unlzma may
      // start another member.
      status = lzma_raw_decoder(&stream_, filters);
    }
    std::free(filters[0].options);
    if (status == LZMA_MEM_ERROR) {
      return out_of_memory();
    }
    return status == LZMA_OK ? Result<void>{} : damaged("Invalid or unsupported options");
  }

  std::uint64_t dictionary_limit_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};
#endif

}  // namespace

// The build macros are used as values here, not just in #if, so they must be defined as 0 or 1
// even when a library is absent.
bool has_decoder(std::uint16_t method) {
  return method == method_deflated || (DOVE_ARCHIVE_BZIP2 && method == method_bzip2) ||
         (DOVE_ARCHIVE_LZMA && method == method_lzma);
}

std::unique_ptr<Decoder> make_decoder(std::uint16_t method, [[maybe_unused]] std::uint64_t dictionary_limit) {
  switch (method) {
#if DOVE_ARCHIVE_BZIP2
    case method_bzip2: return std::make_unique<Bunzipper>();
#endif
#if DOVE_ARCHIVE_LZMA
    case method_lzma: return std::make_unique<Unlzma>(dictionary_limit);
#endif
    // Any method without a case lands here, not only deflate, so callers ask has_decoder first.
    default: return std::make_unique<Inflater>();
  }
}

// Needs only the header, not liblzma, so it answers in every build. The size is not held to any
// decoder's dictionary_limit, which lets a caller compare it with a limit of its own.
std::optional<std::uint64_t> lzma_dictionary(const Archive& source, const Member& member) {
  LzmaHeader header;
  Result<void> status = read_lzma_header(source, member, header);
  return status.ok() ? std::optional<std::uint64_t>(header.dictionary) : std::nullopt;
}

}  // namespace archive
