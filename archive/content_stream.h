// One member's content through fixed buffers: the stored bytes, or the inflated ones, with CRC-32 and size checked.
// Shared by Archive::read and the copy's verification, so both check a member the same way.
#pragma once

#include <archive/archive.h>

#include <functional>
#include <memory>
#include <string_view>

namespace archive {

class ContentStream {
 public:
  // Receives each piece of content; returning false refuses more (Archive::read's limit).
  using Sink = std::function<bool(std::string_view piece)>;

  ContentStream();
  ~ContentStream();
  ContentStream(const ContentStream&) = delete;
  ContentStream& operator=(const ContentStream&) = delete;

  // Whether this library can check the member's content (not encrypted, stored or deflated).
  static bool can_check(const Member& member);

  // Runs the member's content into `sink` (may be empty: content checked and dropped). Without a sink the output
  // stops as soon as it passes the directory's size, so a lying size costs no more time than the truth.
  bool run(const Archive& source, const Member& member, const Sink& sink, Failure& failure);

 private:
  bool run_stored(const Archive& source, const Member& member, const Sink& sink, Failure& failure);
  bool run_deflated(const Archive& source, const Member& member, const Sink& sink, Failure& failure);
  bool take(const Member& member, std::string_view piece, const Sink& sink, Failure& failure);

  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
  std::unique_ptr<char[]> input_;
  std::unique_ptr<char[]> output_;
  std::uint64_t produced_ = 0;
  unsigned long crc_ = 0;
  std::ptrdiff_t index_ = -1;
};

}  // namespace archive
