#include "content_stream.h"

#include "checked.h"
#include "checksum.h"
#include "failure.h"
#include "platform/file_io.h"

#include <algorithm>

namespace archive {

namespace {

// Each checking thread holds a stream, and the threads share one heap whose
// pages stay resident once touched: at 64 and 256 KiB the buffers were
// 3.5 MiB of a first conversion's peak. A decoder's window is 32 KiB, so
// these still hand it whole windows, with a call per 64 KiB of content.
constexpr std::size_t input_size = 32 * 1024;
constexpr std::size_t output_size = 64 * 1024;

}  // namespace

// Left unfilled: a member of a few kilobytes then touches only the pages its bytes pass through, not the whole of
// each buffer on every checking thread.
ContentStream::ContentStream(std::uint64_t dictionary_limit)
    : dictionary_limit_(dictionary_limit),
      input_(std::make_unique_for_overwrite<char[]>(input_size)),
      output_(std::make_unique_for_overwrite<char[]>(output_size)) {}

ContentStream::~ContentStream() = default;

std::optional<Unchecked::Reason> ContentStream::unchecked_reason(const Archive& source, const Member& member,
                                                                 std::uint64_t dictionary_limit) {
  if (member.encrypted() || member.method == method_aes) {
    return Unchecked::Reason::encrypted;
  }
  if (member.method != method_stored && !has_decoder(member.method)) {
    return Unchecked::Reason::method;
  }
  // The dictionary counted is capped by the content: one of 128 MiB asked for by a 10 MiB member
  // counts as 10 MiB and passes a 64 MiB limit. An unreadable header counts as 0, so the member
  // goes on to run, where the decoder's start reports the damage.
  if (member.method == method_lzma && lzma_dictionary(source, member).value_or(0) > dictionary_limit) {
    return Unchecked::Reason::dictionary;
  }
  return std::nullopt;
}

Result<void> ContentStream::run(const Archive& source, const Member& member, const Sink& sink,
                                const Cancellation* cancellation) {
  member_ = &member;
  produced_ = 0;
  crc_ = 0;
  stored_crc_ = 0;
  Result<void> status = member.method == method_stored
                            ? run_stored(source, sink, cancellation)
                            : run_decoded(source, decoder_for(member.method), sink, cancellation);
  if (status.ok() && produced_ != member.uncompressed_size) {
    status = damaged("Size of file ", member, " differs from its directory record");
  }
  if (status.ok() && crc_ != member.crc) {
    status = fail(Failure::Kind::bad_crc, "Bad CRC-32 for file ", member.failure_name());
  }
  member_ = nullptr;
  return status;
}

Result<void> ContentStream::run_stored_bytes(const Archive& source, const Member& member,
                                             const Cancellation* cancellation) {
  member_ = &member;
  stored_crc_ = 0;
  Result<void> status = checksum_range(source, member.data_position, member.compressed_size, cancellation);
  member_ = nullptr;
  return status;
}

Result<void> ContentStream::take(std::string_view piece, const Sink& sink) {
  if (!checked::add(produced_, piece.size(), produced_)) {
    return damaged("Size of file ", *member_, " differs from its directory record");
  }
  crc_ = checksum::crc32(crc_, piece.data(), piece.size());
  if (sink && !sink(piece)) {
    return fail(Failure::Kind::too_large, "File ", member_->failure_name(), " is larger than the size allowed for it");
  }
  if (!sink && produced_ > member_->uncompressed_size) {
    return damaged("Size of file ", *member_, " differs from its directory record");
  }
  return {};
}

// Up to `size` bytes of the stored data at `position`, into `buffer`; their CRC-32 is taken on the way.
Result<void> ContentStream::read_stored(const Archive& source, char* buffer, std::uint64_t position, std::size_t size,
                                        std::size_t& got) {
  platform::Made<std::size_t> read = platform::read_at(source.fd(), buffer, size, position);
  if (!read.ok()) {
    return read_failure(read.error());
  }
  got = read.value();
  if (got == 0) {
    return damaged("Truncated data for file ", *member_);
  }
  stored_crc_ = checksum::crc32(stored_crc_, buffer, got);
  return {};
}

// The stored bytes that the content's check did not need to read (a decoder's own header, what follows the stream's
// end within the compressed size), or all of them.
Result<void> ContentStream::checksum_range(const Archive& source, std::uint64_t position, std::uint64_t size,
                                           const Cancellation* cancellation) {
  for (std::uint64_t left = size; left > 0;) {
    if (cancellation && cancellation->cancelled()) {
      return cancelled();
    }
    std::size_t got = 0;
    Result<void> status = read_stored(source, output_.get(), position,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(left, output_size)), got);
    if (status.failed()) {
      return status;
    }
    position += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<void> ContentStream::run_stored(const Archive& source, const Sink& sink, const Cancellation* cancellation) {
  std::uint64_t position = member_->data_position;
  for (std::uint64_t left = member_->compressed_size; left > 0;) {
    if (cancellation && cancellation->cancelled()) {
      return cancelled();
    }
    std::size_t got = 0;
    Result<void> status = read_stored(source, output_.get(), position,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(left, output_size)), got);
    if (status.ok()) {
      status = take(std::string_view(output_.get(), static_cast<std::size_t>(got)), sink);
    }
    if (status.failed()) {
      return status;
    }
    position += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  return {};
}

Decoder& ContentStream::decoder_for(std::uint16_t method) {
  // The lookup leaves an empty entry for a new method, filled just below. A kept decoder is made
  // ready for the next member by its start.
  std::unique_ptr<Decoder>& decoder = decoders_[method];
  if (!decoder) {
    decoder = make_decoder(method, dictionary_limit_);
  }
  return *decoder;
}

// The decoder's header first (it reads it itself), then the stream, then what follows its end: the stored CRC-32
// covers the stored data in order.
Result<void> ContentStream::run_decoded(const Archive& source, Decoder& decoder, const Sink& sink,
                                        const Cancellation* cancellation) {
  std::uint64_t position = member_->data_position;
  std::uint64_t left = member_->compressed_size;
  Result<void> status = decoder.start(source, *member_, position, left);
  if (status.ok()) {
    status = checksum_range(source, member_->data_position, position - member_->data_position, cancellation);
  }
  if (status.ok()) {
    status = decode_all(source, decoder, position, left, sink, cancellation);
  }
  if (status.ok()) {
    status = checksum_range(source, position, left, cancellation);
  }
  if (status.failed() && status.failure().kind == Failure::Kind::damaged && !status.failure().member) {
    // The decoder's own words, about this member.
    status.failure().before += ": ";
    status.failure().member = member_->failure_name();
  }
  return status;
}

// Up to the stream's end, which must come within the compressed size; bytes after it are left, as zipfile does.
// `position` and `left` end past what was read.
Result<void> ContentStream::decode_all(const Archive& source, Decoder& decoder, std::uint64_t& position,
                                       std::uint64_t& left, const Sink& sink, const Cancellation* cancellation) {
  std::size_t in_at = 0;
  std::size_t in_size = 0;
  for (bool ended = false; !ended;) {
    if (cancellation && cancellation->cancelled()) {
      return cancelled();
    }
    if (in_at == in_size && left > 0) {
      std::size_t got = 0;
      Result<void> status = read_stored(source, input_.get(), position,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(left, input_size)), got);
      if (status.failed()) {
        return status;
      }
      in_at = 0;
      in_size = static_cast<std::size_t>(got);
      position += in_size;
      left -= in_size;
    }
    Decoded step = decoder.decode(input_.get() + in_at, in_size - in_at, output_.get(), output_size);
    if (step.status.failed()) {
      return step.status;
    }
    in_at += step.consumed;
    ended = step.ended;
    if (!ended && step.made == 0 && step.consumed == 0) {
      // With fresh room for output, a decoder that moves no further is at the end of its input, or stuck.
      return in_at == in_size ? damaged("Compressed file ended before the end-of-stream marker was reached: ", *member_)
                              : damaged("Compressed data could not be decoded: ", *member_);
    }
    Result<void> status = step.made > 0 ? take(std::string_view(output_.get(), step.made), sink) : Result<void>{};
    if (status.failed()) {
      return status;
    }
  }
  return {};
}

}  // namespace archive
