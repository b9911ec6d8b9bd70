// One member's content through fixed buffers: the stored bytes, or the decoded ones, with CRC-32 and size checked.
// Shared by Archive::read, the copy's verification and the check of what was written, so all check a member the
// same way.
#pragma once

#include <archive/reader.h>

#include "decoders.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace archive {

class ContentStream {
 public:
  // Receives each piece of content in order; returning false refuses more (Archive::read's limit).
  using Sink = std::function<bool(std::string_view piece)>;

  // What one check of an LZMA member may take for its dictionary: xz's and 7-Zip's largest presets use 64 MiB.
  static constexpr std::uint64_t check_dictionary_limit = std::uint64_t{64} << 20;

  explicit ContentStream(std::uint64_t dictionary_limit = check_dictionary_limit);
  ~ContentStream();
  ContentStream(const ContentStream&) = delete;
  ContentStream& operator=(const ContentStream&) = delete;

  // Why this library cannot check the member's content, or nothing when it can. Reads an LZMA member's properties.
  static std::optional<Unchecked::Reason> unchecked_reason(const Archive& source, const Member& member,
                                                           std::uint64_t dictionary_limit);

  // Runs the member's content into `sink` (may be empty: content checked and dropped). Without a sink the output
  // stops as soon as it passes the directory's size, so a lying size costs no more time than the truth. Looks at
  // `cancellation` (may be null) once per buffer. Once it succeeds, stored_crc() is the CRC-32 of the member's
  // stored data (all of its compressed size) as it was read for the check.
  Result<void> run(const Archive& source, const Member& member, const Sink& sink, const Cancellation* cancellation);

  // Only the CRC-32 of the member's stored data, for one whose content cannot be checked; stored_crc() then.
  Result<void> run_stored_bytes(const Archive& source, const Member& member, const Cancellation* cancellation);

  std::uint32_t stored_crc() const { return stored_crc_; }

 private:
  Result<void> run_stored(const Archive& source, const Sink& sink, const Cancellation* cancellation);
  Result<void> run_decoded(const Archive& source, Decoder& decoder, const Sink& sink, const Cancellation* cancellation);
  Result<void> decode_all(const Archive& source, Decoder& decoder, std::uint64_t& position, std::uint64_t& left,
                          const Sink& sink, const Cancellation* cancellation);
  Result<void> read_stored(const Archive& source, char* buffer, std::uint64_t position, std::size_t size,
                           std::size_t& got);
  Result<void> checksum_range(const Archive& source, std::uint64_t position, std::uint64_t size,
                              const Cancellation* cancellation);
  Result<void> take(std::string_view piece, const Sink& sink);
  Decoder& decoder_for(std::uint16_t method);

  std::uint64_t dictionary_limit_;
  std::map<std::uint16_t, std::unique_ptr<Decoder>> decoders_;  // made on first use, kept for the next member
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
  const Member* member_ = nullptr;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  std::uint32_t stored_crc_ = 0;
};

}  // namespace archive
