// The check of what a Writer wrote: the new archive read back by the same reader as the source, and compared with
// it record by record, so that a fault of the copy (a wrong offset, a record cut short, a second end record
// spelled by a length) is found before the new archive can replace the job archive.
#include <archive/archive.h>

#include "content_stream.h"
#include "failure.h"
#include "file_io.h"
#include "format.h"
#include "parallel.h"

#include <cerrno>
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

Status read_exactly(int fd, std::uint64_t position, std::size_t size, std::string& out) {
  out.resize(size);
  long long got = file_io::read_at(fd, out.data(), size, position);
  if (got < 0) {
    return fail_io("Could not read the new archive", errno);
  }
  return got == static_cast<long long>(size) ? Status{} : differs("it ends inside a local header");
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
Status compare_local_headers(const Archive& source, const Member& old, const Archive& written, const Member& now,
                             std::string& old_header, std::string& new_header) {
  Status status = read_exactly(source.fd(), old.header_position, old.local_header_size, old_header);
  if (status.ok()) {
    status = read_exactly(written.fd(), now.header_position, now.local_header_size, new_header);
  }
  return status.ok() && old_header != new_header ? differs("local header", old.failure_name()) : status;
}

// An added member: its record and local header as they were made, its content as its record says.
Status compare_added(const Archive& written, const Member& now, MemberName name, const std::string& record,
                     const std::string& local_header) {
  std::string header;
  Status status = written.directory_bytes().substr(now.record_offset, now.record_size) == record
                      ? read_exactly(written.fd(), now.header_position, now.local_header_size, header)
                      : differs("directory record", name);
  if (status.ok() && header != local_header) {
    status = differs("local header", name);
  }
  ContentStream stream;
  Status content = status.ok() ? stream.run(written, now, {}, nullptr) : Status{};
  return content.failed() ? (content.kind == Failure::Kind::io ? content : differs("content", name)) : status;
}

}  // namespace

Status Writer::check_written(int written_fd) const {
  return guarded([&]() -> Status {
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
    Status status = count == expected
                        ? Status{}
                        : differs("it holds " + std::to_string(count) + " members, not " + std::to_string(expected));
    std::size_t next = 0;
    if (status.ok()) {
      status = check_kept(archive, kept, next);
    }
    if (status.ok()) {
      status = check_added(archive, next);
    }
    return status.ok() ? check_end(archive) : status;
  });
}

// In the source's directory order (`kept`: the source's indices of the members copied), each where this Writer put
// it. Two preads a member: on a few threads, the difference named still the first in directory order.
Status Writer::check_kept(const Archive& written, const std::vector<std::size_t>& kept, std::size_t& next) const {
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
Status Writer::check_added(const Archive& written, std::size_t& next) const {
  Status status;
  for (auto added = added_.begin(); status.ok() && added != added_.end(); ++added) {
    const Member& now = written.members()[next++];
    MemberName name{added->name, (added->flags & format::utf8_flag) != 0};
    status = compare_added(written, now, std::move(name), central_record(*added), local_header(*added));
  }
  return status;
}

// Where the directory and the end records stand, what they count and hold, and that nothing follows them.
Status Writer::check_end(const Archive& written) const {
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
  Status status;
  for (const auto& [wrong, what] : parts) {
    status = status.ok() && wrong ? differs(what) : status;
  }
  return status;
}

}  // namespace archive
