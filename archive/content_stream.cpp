#include "content_stream.h"

#include "failure.h"
#include "file_io.h"

#include <zlib.h>

namespace archive {

namespace {
constexpr std::size_t input_size = 64 * 1024;
constexpr std::size_t output_size = 256 * 1024;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;
}  // namespace

struct ContentStream::Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) {
      inflateEnd(&stream);
    }
  }
};

ContentStream::ContentStream()
    : inflater_(std::make_unique<Inflater>()),
      input_(std::make_unique<char[]>(input_size)),
      output_(std::make_unique<char[]>(output_size)) {}

ContentStream::~ContentStream() = default;

bool ContentStream::can_check(const Member& member) {
  return !member.encrypted() && (member.method == method_stored || member.method == method_deflated);
}

bool ContentStream::run(const Archive& source, const Member& member, const Sink& sink, Failure& failure) {
  produced_ = 0;
  crc_ = crc32_z(0, nullptr, 0);
  index_ = source.index_of(member);
  bool done = member.method == method_stored ? run_stored(source, member, sink, failure)
                                             : run_deflated(source, member, sink, failure);
  if (!done) {
    return false;
  }
  if (produced_ != member.uncompressed_size) {
    return fail(failure, Failure::Kind::damaged, "Size of file %R differs from its directory record", index_);
  }
  if (crc_ != member.crc) {
    return fail(failure, Failure::Kind::bad_crc, "Bad CRC-32 for file %R", index_);
  }
  return true;
}

bool ContentStream::take(const Member& member, std::string_view piece, const Sink& sink, Failure& failure) {
  produced_ += piece.size();
  crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
  if (sink && !sink(piece)) {
    return fail(failure, Failure::Kind::too_large, "File %R is larger than the size allowed for it", index_);
  }
  if (!sink && produced_ > member.uncompressed_size) {
    return fail(failure, Failure::Kind::damaged, "Size of file %R differs from its directory record", index_);
  }
  return true;
}

bool ContentStream::run_stored(const Archive& source, const Member& member, const Sink& sink, Failure& failure) {
  std::uint64_t position = member.data_position;
  std::uint64_t left = member.compressed_size;
  while (left > 0) {
    std::size_t want = left < output_size ? static_cast<std::size_t>(left) : output_size;
    long long got = file_io::read_at(source.fd(), output_.get(), want, position);
    if (got < 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    if (got == 0) {
      return fail(failure, Failure::Kind::damaged, "Truncated data for file %R", index_);
    }
    if (!take(member, std::string_view(output_.get(), static_cast<std::size_t>(got)), sink, failure)) {
      return false;
    }
    position += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool ContentStream::run_deflated(const Archive& source, const Member& member, const Sink& sink, Failure& failure) {
  z_stream& z = inflater_->stream;
  int status = inflater_->ready ? inflateReset(&z) : inflateInit2(&z, -MAX_WBITS);
  if (status != Z_OK) {
    return fail(failure, Failure::Kind::io, "Could not start zlib's inflate");
  }
  inflater_->ready = true;
  z.avail_in = 0;
  std::uint64_t position = member.data_position;
  std::uint64_t left = member.compressed_size;
  while (status != Z_STREAM_END) {
    if (z.avail_in == 0 && left > 0) {
      std::size_t want = left < input_size ? static_cast<std::size_t>(left) : input_size;
      long long got = file_io::read_at(source.fd(), input_.get(), want, position);
      if (got < 0) {
        return fail_io(failure, "Could not read the job archive", errno);
      }
      if (got == 0) {
        return fail(failure, Failure::Kind::damaged, "Truncated data for file %R", index_);
      }
      z.next_in = reinterpret_cast<Bytef*>(input_.get());
      z.avail_in = static_cast<uInt>(got);
      position += static_cast<std::uint64_t>(got);
      left -= static_cast<std::uint64_t>(got);
    }
    z.next_out = reinterpret_cast<Bytef*>(output_.get());
    z.avail_out = static_cast<uInt>(output_size);
    status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
      return fail(failure, Failure::Kind::damaged,
                  "Compressed file ended before the end-of-stream marker was reached: %R", index_);
    }
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return fail(failure, Failure::Kind::damaged,
                  std::string("Error ") + std::to_string(status) +
                      " while decompressing data: " + (z.msg ? z.msg : "unknown error") + ": %R",
                  index_);
    }
    std::size_t made = output_size - z.avail_out;
    if (made > 0 && !take(member, std::string_view(output_.get(), made), sink, failure)) {
      return false;
    }
  }
  return true;
}

}  // namespace archive
