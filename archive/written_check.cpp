// The check of what a Writer wrote: the new archive read back by the same reader as the source, and compared with
// it record by record, so that a fault of the copy (a wrong offset, a record cut short, a second end record
// spelled by a length) is found before the new archive can replace the job archive; then its members' data read
// back, so that no byte of it is other than what the copy's checks verified, whoever wrote it.
#include <archive/writer.h>

#include "checksum.h"
#include "content_stream.h"
#include "failure.h"
#include "format.h"
#include "parallel.h"
#include "platform/file_io.h"
#include "verifier.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace archive {

namespace {

constexpr char mismatch[] = "The new archive does not match the job archive: ";

Failure differs(const std::string& what) { return damaged(mismatch + what); }

// "... the <what> of 'name' differs"
Failure differs(const std::string& what, MemberName name) {
  return fail(Failure::Kind::damaged, mismatch + ("the " + what + " of "), std::move(name), " differs");
}

// Reading the new archive back failed: told as a difference, but for a failure of the disk, which stays one.
Failure unreadable(Failure failure) {
  if (failure.kind != Failure::Kind::io) {
    failure.kind = Failure::Kind::damaged;
    failure.before = mismatch + failure.before;
  }
  return failure;
}

Result<void> read_exactly(int fd, std::uint64_t position, std::size_t size, std::string& out) {
  out.resize(size);
  platform::Made<std::size_t> got = platform::read_at(fd, out.data(), size, position);
  if (!got.ok()) {
    return fail_io("Could not read the new archive", got.error());
  }
  return got.value() == size ? Result<void>{} : differs("it ends inside a local header");
}

// Equal but for the `width` bytes at `at`, where the copy wrote an offset of its own.
bool same_except(std::string_view old_bytes, std::string_view new_bytes, std::size_t at, std::size_t width) {
  return old_bytes.size() == new_bytes.size() && old_bytes.substr(0, at) == new_bytes.substr(0, at) &&
         old_bytes.substr(at + width) == new_bytes.substr(at + width);
}

// The record as the copy must have kept it: every byte but the offset's.
bool same_but_offset(std::string_view old_record, std::string_view new_record, std::ptrdiff_t zip64_offset_field) {
  return zip64_offset_field >= 0 ? same_except(old_record, new_record, static_cast<std::size_t>(zip64_offset_field), 8)
                                 : same_except(old_record, new_record, format::central_offset_field, 4);
}

// The extra field as the copy must have kept it: a ZIP64 offset in it is the copy's own.
bool same_extra(const Member& old, const Member& now) {
  if (old.zip64_offset_field < 0 || now.zip64_offset_field != old.zip64_offset_field) {
    return now.extra == old.extra;
  }
  std::size_t at = static_cast<std::size_t>(old.zip64_offset_field) - format::central_size - old.name.size();
  return same_except(old.extra, now.extra, at, 8);
}

// The first part of a kept member's record in which the copy differs from the source, or nullptr.
const char* record_difference(const Archive& source, const Member& old, const Archive& written, const Member& now,
                              std::uint64_t offset) {
  std::string_view old_record = source.directory_bytes().substr(old.record_offset, old.record_size);
  std::string_view new_record = written.directory_bytes().substr(now.record_offset, now.record_size);
  const std::pair<bool, const char*> parts[] = {
      {now.name != old.name || now.utf8() != old.utf8(), "name"},
      {now.method != old.method, "compression method"},
      {now.flags != old.flags, "flags"},
      {now.compressed_size != old.compressed_size, "compressed size"},
      {now.uncompressed_size != old.uncompressed_size, "uncompressed size"},
      {now.crc != old.crc, "CRC-32"},
      {!same_extra(old, now), "extra field"},
      {now.comment != old.comment, "comment"},
      {now.local_offset != offset, "offset"},
      {now.zip64_offset_field != old.zip64_offset_field ||
           !same_but_offset(old_record, new_record, old.zip64_offset_field),
       "directory record"},
      {now.descriptor_size != old.descriptor_size, "data descriptor"},
  };
  const char* difference = nullptr;
  for (auto [differs, what] : parts) {
    difference = difference == nullptr && differs ? what : difference;
  }
  return difference;
}

// The local header with its name and extra field, byte for byte.
Result<void> compare_local_headers(const Archive& source, const Member& old, const Archive& written, const Member& now,
                                   std::string& old_header, std::string& new_header) {
  Result<void> status = read_exactly(source.fd(), old.header_position, old.local_header_size, old_header);
  if (status.ok()) {
    status = read_exactly(written.fd(), now.header_position, now.local_header_size, new_header);
  }
  return status.ok() && old_header != new_header ? differs("local header", old.failure_name()) : status;
}

// An added member: its record and local header as they were made, its content as its record says.
Result<void> compare_added(const Archive& written, const Member& now, MemberName name, const std::string& record,
                           const std::string& local_header) {
  std::string header;
  Result<void> status = written.directory_bytes().substr(now.record_offset, now.record_size) == record
                            ? read_exactly(written.fd(), now.header_position, now.local_header_size, header)
                            : differs("directory record", name);
  if (status.ok() && header != local_header) {
    status = differs("local header", name);
  }
  ContentStream stream;
  Result<void> content = status.ok() ? stream.run(written, now, {}, nullptr) : Result<void>{};
  return content.failed() ? (content.failure().kind == Failure::Kind::io ? content : differs("content", name)) : status;
}

// What the data pass reads at a time, per thread: enough to group a few
// members in one pread, and little to hold on each of up to eight threads.
constexpr std::size_t read_back_size = 128 * 1024;

// The CRC-32 of `size` bytes of `fd` at `position`, read through `buffer`; short means the file ends first.
Result<void> crc_of_range(int fd, std::uint64_t position, std::uint64_t size, char* buffer, std::uint32_t& crc,
                          bool& short_read, const Cancellation* cancellation) {
  crc = 0;
  short_read = false;
  for (std::uint64_t left = size; left > 0;) {
    if (cancellation && cancellation->cancelled()) {
      return cancelled();
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, read_back_size));
    platform::Made<std::size_t> got = platform::read_at(fd, buffer, want, position);
    if (!got.ok()) {
      return fail_io("Could not read the new archive", got.error());
    }
    if (got.value() == 0) {
      short_read = true;
      return {};
    }
    crc = checksum::crc32(crc, buffer, got.value());
    position += got.value();
    left -= got.value();
  }
  return {};
}

// The bytes before the first member (a stub, usually none), against the source's.
Result<void> compare_prefix(const Archive& source, const Archive& written, const Cancellation* cancellation) {
  auto buffer = std::make_unique_for_overwrite<char[]>(read_back_size);
  std::uint32_t old_crc = 0;
  std::uint32_t new_crc = 0;
  bool old_short = false;
  bool new_short = false;
  Result<void> status =
      crc_of_range(source.fd(), 0, source.prefix_size(), buffer.get(), old_crc, old_short, cancellation);
  if (status.ok()) {
    status = crc_of_range(written.fd(), 0, written.prefix_size(), buffer.get(), new_crc, new_short, cancellation);
  }
  return status.ok() && (old_short || new_short || old_crc != new_crc)
             ? differs("the bytes before its first member differ")
             : status;
}

}  // namespace

Result<void> Writer::check_written(int written_fd, const Cancellation* cancellation) const {
  return guarded([&]() -> Result<void> {
    Result<Archive> written = Archive::open(written_fd);
    if (!written.ok()) {
      return unreadable(written.failure());
    }
    const Archive& archive = written.value();
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < new_offsets_.size(); ++i) {
      if (new_offsets_[i] != not_copied) {
        kept.push_back(i);
      }
    }
    std::size_t count = archive.members().size();
    std::size_t expected = kept.size() + added_.size();
    Result<void> status =
        count == expected ? Result<void>{}
                          : differs("it holds " + std::to_string(count) + " members, not " + std::to_string(expected));
    std::size_t next = 0;
    if (status.ok()) {
      status = check_kept(archive, kept, next);
    }
    if (status.ok()) {
      status = check_added(archive, next);
    }
    if (status.ok()) {
      status = check_end(archive);
    }
    if (status.ok()) {
      status = compare_prefix(source_, archive, cancellation);
    }
    return status.ok() ? check_data(archive, kept, cancellation) : status;
  });
}

namespace {

// One buffer for all the members a thread reads back, left unfilled: each read fills what it looks at.
char* read_back_buffer() {
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(read_back_size);
  return buffer.get();
}

// The members [from, to) of the new file, in its directory order, whose data lie close enough together to be read
// back in one go: a pread per member would cost more than the CRC-32 of its bytes.
struct DataGroup {
  std::size_t from = 0;
  std::size_t to = 0;
};

// Of the first `count` members (the kept ones). The reader has held each member's data within the file, so no end
// below wraps.
std::vector<DataGroup> data_groups(const std::vector<Member>& members, std::size_t count) {
  std::vector<DataGroup> groups;
  for (std::size_t from = 0; from < count;) {
    std::uint64_t start = members[from].data_position;
    std::uint64_t end = start + members[from].compressed_size;
    std::size_t to = from + 1;
    for (; to < count && members[to].data_position >= end &&
           members[to].data_position + members[to].compressed_size - start <= read_back_size;
         ++to) {
      end = members[to].data_position + members[to].compressed_size;
    }
    groups.push_back({from, to});
    from = to;
  }
  return groups;
}

}  // namespace

// Each kept member's data as it stands in the new file, against the CRC-32 of the bytes the copy's checks read from
// the source and verified: what the copy wrote, or what another writer put there since, must be those bytes. Spread
// over the threads the copy's checks had, each group of members on one.
Result<void> Writer::check_data(const Archive& written, const std::vector<std::size_t>& kept,
                                const Cancellation* cancellation) const {
  std::vector<DataGroup> groups = data_groups(written.members(), kept.size());
  Result<void> status = first_failure_in_order_shared(groups.size(), Verifier::default_workers(), [&](std::size_t g) {
    return groups[g].to - groups[g].from == 1 ? check_member_data(written, kept, groups[g].from, cancellation)
                                              : check_group_data(written, kept, groups[g].from, groups[g].to);
  });
  return cancellation && cancellation->cancelled() ? cancelled() : status;
}

// One member's data, however long, a buffer at a time.
Result<void> Writer::check_member_data(const Archive& written, const std::vector<std::size_t>& kept, std::size_t k,
                                       const Cancellation* cancellation) const {
  const Member& now = written.members()[k];
  std::uint32_t crc = 0;
  bool short_read = false;
  Result<void> read = crc_of_range(written.fd(), now.data_position, now.compressed_size, read_back_buffer(), crc,
                                   short_read, cancellation);
  return read.ok() && (short_read || crc != stored_crcs_[kept[k]])
             ? differs("content", source_.members()[kept[k]].failure_name())
             : read;
}

// Members [from, to), all within one buffer: read once, each member's CRC-32 taken over its own part, the first that
// differs (or that the file ends before) named.
Result<void> Writer::check_group_data(const Archive& written, const std::vector<std::size_t>& kept, std::size_t from,
                                      std::size_t to) const {
  const std::vector<Member>& members = written.members();
  std::uint64_t start = members[from].data_position;
  std::size_t span = static_cast<std::size_t>(members[to - 1].data_position + members[to - 1].compressed_size - start);
  char* buffer = read_back_buffer();
  platform::Made<std::size_t> got = platform::read_at(written.fd(), buffer, span, start);
  if (!got.ok()) {
    return fail_io("Could not read the new archive", got.error());
  }
  for (std::size_t k = from; k < to; ++k) {
    const Member& now = members[k];
    std::uint64_t at = now.data_position - start;
    if (at + now.compressed_size > got.value() ||
        checksum::crc32(0, buffer + at, static_cast<std::size_t>(now.compressed_size)) != stored_crcs_[kept[k]]) {
      return differs("content", source_.members()[kept[k]].failure_name());
    }
  }
  return {};
}

// In the source's directory order (`kept`: the source's indices of the members copied), each where this Writer put
// it. Two preads a member: on a few threads, the difference named still the first in directory order.
Result<void> Writer::check_kept(const Archive& written, const std::vector<std::size_t>& kept, std::size_t& next) const {
  const std::vector<Member>& members = source_.members();
  std::size_t first = next;
  next += kept.size();
  return first_failure_in_order(kept.size(), [&](std::size_t k) {
    std::size_t i = kept[k];
    const Member& now = written.members()[first + k];
    const char* difference = record_difference(source_, members[i], written, now, new_offsets_[i]);
    std::string old_header;
    std::string new_header;
    return difference ? differs(difference, members[i].failure_name())
                      : compare_local_headers(source_, members[i], written, now, old_header, new_header);
  });
}

// As add_stored wrote them, and their data as it stands in the file: its CRC-32 computed again.
Result<void> Writer::check_added(const Archive& written, std::size_t& next) const {
  Result<void> status;
  for (auto added = added_.begin(); status.ok() && added != added_.end(); ++added) {
    const Member& now = written.members()[next++];
    MemberName name{added->name, (added->flags & format::utf8_flag) != 0};
    status = compare_added(written, now, std::move(name), central_record(*added), local_header(*added));
  }
  return status;
}

// Where the directory and the end records stand, what they count and hold, and that nothing follows them.
Result<void> Writer::check_end(const Archive& written) const {
  const EndRecord& end = written.end_record();
  std::uint64_t count = written.members().size();
  std::uint64_t records_end = end.location + format::end_size + end.comment.size();
  const std::pair<bool, std::string> parts[] = {
      {end.entries != count || end.entries_on_disk != count,
       "its end record counts " + std::to_string(end.entries) + " members, not " + std::to_string(count)},
      {end.comment != source_.comment(), "its comment differs from the job archive's"},
      {records_end != written.file_size(), "its end record is not where the file ends"},
      {written.file_size() != position_, "its size is not what was written"},
      {written.concat() != source_.concat(), "its offsets count from another start"},
      {written.directory_position() != directory_offset_ + source_.concat(),
       "its central directory is not where it was written"},
      {written.prefix_size() != source_.prefix_size(), "the bytes before its first member differ"},
  };
  Result<void> status;
  for (const auto& [wrong, what] : parts) {
    status = status.ok() && wrong ? differs(what) : status;
  }
  return status;
}

}  // namespace archive
