#include <archive/writer.h>

#include "checked.h"
#include "checksum.h"
#include "content_stream.h"
#include "failure.h"
#include "format.h"
#include "platform/file_io.h"
#include "verifier.h"

#include <algorithm>
#include <memory>
#include <numeric>

namespace archive {

using namespace format;

namespace {

// A run of members goes out in slices of this size: after each the progress is reported, the cancellation looked
// at and the slice handed to the disk. From the page cache the kernel copies one in a few milliseconds, well inside
// the window's 20 ms wait; it is also about what a disk takes in one request.
constexpr std::uint64_t copy_slice_size = 4 << 20;
// The read/write copy's buffer, touched whole and resident beside pandas' reading while the copy runs: 256 KiB
// costs a few hundred more system calls over a large job than 1 MiB did, well under a millisecond.
constexpr std::size_t copy_buffer_size = 256 << 10;
constexpr std::size_t directory_flush_size = 1 << 20;

// zipfile writes version 2.0 made on Unix (3), 4.5 where ZIP64 fields are needed.
constexpr std::uint16_t default_version = 20;
constexpr std::uint16_t zip64_version = 45;
constexpr std::uint16_t made_on_unix = 3 << 8;
constexpr std::uint32_t rw_owner_only = 0600u << 16;

Failure write_failure(int error_number) { return fail_io("Could not write the new archive", error_number); }

Failure past_largest_archive() { return fail(Failure::Kind::too_large, "The new archive would pass 2^64 bytes"); }

std::vector<std::size_t> file_order(const std::vector<Member>& members) {
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return members[a].header_position < members[b].header_position;
  });
  return order;
}

// Where the run that starts at order[from] ends: the members that follow each other in the file without a gap or a
// left-out member between them, one run of bytes however long. A left-out member makes an empty run.
std::size_t run_end(const std::vector<Member>& members, const std::vector<std::size_t>& order, std::size_t from,
                    std::string_view left_out) {
  std::size_t to = from;
  std::uint64_t reached = members[order[from]].header_position;
  while (to < order.size() && members[order[to]].name != left_out && members[order[to]].header_position == reached) {
    reached = members[order[to]].stored_end;
    ++to;
  }
  return to;
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void count_unchecked(CopyOutcome& outcome, const Member& member, Unchecked::Reason reason) {
  std::uint16_t method = reason == Unchecked::Reason::encrypted ? 0 : member.method;
  auto same = [&](const Unchecked& entry) { return entry.reason == reason && entry.method == method; };
  auto found = std::find_if(outcome.unchecked.begin(), outcome.unchecked.end(), same);
  if (found == outcome.unchecked.end()) {
    found = outcome.unchecked.insert(found, Unchecked{reason, method, 0});
  }
  ++found->members;
}

}  // namespace

// zipfile's local header for writestr, as it stands after the member is closed (sizes and CRC filled in).
std::string Writer::local_header(const Added& member) {
  std::uint64_t size = member.size;
  bool zip64 = static_cast<double>(size) * 1.05 > static_cast<double>(zip64_limit);
  bool large = size > zip64_limit;
  std::string header;
  put32(header, local_signature);
  put16(header, large ? zip64_version : default_version);
  put16(header, member.flags);
  put16(header, 0);
  put16(header, member.dos_time);
  put16(header, member.dos_date);
  put32(header, member.crc);
  put32(header, large ? max32 : static_cast<std::uint32_t>(size));
  put32(header, large ? max32 : static_cast<std::uint32_t>(size));
  put16(header, static_cast<std::uint16_t>(member.name.size()));
  put16(header, zip64 ? 20 : 0);
  header.append(member.name);
  if (zip64) {
    put16(header, zip64_extra_id);
    put16(header, 16);
    put64(header, size);
    put64(header, size);
  }
  return header;
}

// zipfile's central directory record for it (_write_end_record).
std::string Writer::central_record(const Added& member) {
  std::uint64_t size = member.size;
  bool large = size > zip64_limit;
  bool far = member.offset > zip64_limit;
  std::string extra;
  if (large || far) {
    put16(extra, zip64_extra_id);
    put16(extra, static_cast<std::uint16_t>(8 * ((large ? 2 : 0) + (far ? 1 : 0))));
    if (large) {
      put64(extra, size);
      put64(extra, size);
    }
    if (far) {
      put64(extra, member.offset);
    }
  }
  std::uint16_t version = extra.empty() ? default_version : zip64_version;
  std::string record;
  put32(record, central_signature);
  put16(record, static_cast<std::uint16_t>(made_on_unix | version));
  put16(record, version);
  put16(record, member.flags);
  put16(record, 0);
  put16(record, member.dos_time);
  put16(record, member.dos_date);
  put32(record, member.crc);
  put32(record, large ? max32 : static_cast<std::uint32_t>(size));
  put32(record, large ? max32 : static_cast<std::uint32_t>(size));
  put16(record, static_cast<std::uint16_t>(member.name.size()));
  put16(record, static_cast<std::uint16_t>(extra.size()));
  put16(record, 0);
  put16(record, 0);
  put16(record, 0);
  put32(record, rw_owner_only);
  put32(record, far ? max32 : static_cast<std::uint32_t>(member.offset));
  record.append(member.name);
  record.append(extra);
  return record;
}

// What one copy_members call works with: the members in file order, the checks they are handed to as their slice
// goes out, and how many of them are out.
struct Writer::Copy {
  const Archive& source;
  const std::vector<Member>& members;
  std::vector<std::size_t> order;
  Verifier& verifier;
  CopyOutcome& outcome;
  const Cancellation& cancellation;
  const Progress& progress;
  std::size_t done = 0;      // members out, in file order
  std::uint64_t total = 0;   // twice the members' stored bytes: once for the copy, once for the checks
  std::uint64_t copied = 0;  // bytes out, and both shares of the members left out

  // The checks read the source, not the copy: a member can go to them before its bytes go out.
  void check(std::size_t index) {
    const Member& member = members[index];
    auto reason = ContentStream::unchecked_reason(source, member, ContentStream::check_dictionary_limit);
    if (reason) {
      count_unchecked(outcome, member, *reason);
      verifier.checksum(index);
    } else {
      verifier.check(index);
    }
  }

  static std::uint64_t stored_bytes(const Member& member) { return member.stored_end - member.header_position; }

  // The bytes out and checked so far; never the whole until both are done.
  void tell() {
    if (progress && total != 0) {
      std::uint64_t now = copied + verifier.checked_bytes();
      progress(static_cast<std::size_t>(std::min(now, total - 1)), static_cast<std::size_t>(total));
    }
  }

  void report(std::size_t now_done) {
    done = now_done;
    tell();
  }

  void left_out(std::size_t index) {
    copied += 2 * stored_bytes(members[index]);
    report(done + 1);
  }
};

Writer::Writer(const Archive& source, int out_fd, WriterOptions options)
    : source_(source),
      out_fd_(out_fd),
      kernel_copy_(options.kernel_copy),
      new_offsets_(source.members().size(), not_copied),
      stored_crcs_(source.members().size(), 0) {}

Result<void> Writer::write(std::string_view bytes) {
  if (!checked::add(position_, bytes.size(), position_)) {
    return past_largest_archive();
  }
  platform::Done written = platform::write_all(out_fd_, bytes.data(), bytes.size());
  if (written.failed()) {
    return write_failure(written.error());
  }
  return {};
}

// The kernel's copy as far as it goes. Once it declines (on another file system, a device, an older kernel), the
// loop takes over for the rest of this copy. A source that ends early is the loop's to tell, too: some file systems
// answer 0 where they cannot copy.
Result<void> Writer::copy_by_kernel(std::uint64_t position, std::uint64_t size) {
  for (std::uint64_t done = 0; done < size;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, copy_slice_size));
    platform::Made<std::size_t> copied = platform::copy_range(source_.fd(), position + done, out_fd_, want);
    if (!copied.ok() && !platform::is_refused_copy(copied.error())) {
      return write_failure(copied.error());
    }
    if (!copied.ok() || copied.value() == 0) {
      kernel_copy_ = false;
      return {};
    }
    if (!checked::add(position_, copied.value(), position_)) {
      return past_largest_archive();
    }
    done += copied.value();
  }
  return {};
}

Result<void> Writer::copy_through_buffer(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation) {
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(copy_buffer_size);
  }
  for (std::uint64_t done = 0; done < size;) {
    if (cancellation.cancelled()) {
      return cancelled();
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, copy_buffer_size));
    platform::Made<std::size_t> got = platform::read_at(source_.fd(), buffer_.get(), want, position + done);
    if (!got.ok()) {
      return read_failure(got.error());
    }
    if (got.value() == 0) {
      return damaged("The job archive ended early");
    }
    Result<void> status = write(std::string_view(buffer_.get(), got.value()));
    if (status.failed()) {
      return status;
    }
    done += got.value();
  }
  return {};
}

// `size` bytes of the source, unchanged, at most a slice at a time. Whatever part the kernel copied, the file's
// offset and position_ have moved past it, so the loop goes on where it stopped.
Result<void> Writer::copy_bytes(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation) {
  Result<void> status;
  for (std::uint64_t done = 0; status.ok() && done < size;) {
    if (cancellation.cancelled()) {
      return cancelled();
    }
    std::uint64_t slice = std::min<std::uint64_t>(size - done, copy_slice_size);
    std::uint64_t before = position_;
    status = kernel_copy_ ? copy_by_kernel(position + done, slice) : Result<void>{};
    std::uint64_t copied = position_ - before;
    if (status.ok() && copied < slice) {
      status = copy_through_buffer(position + done + copied, slice - copied, cancellation);
    }
    done += slice;
    start_writeback();
  }
  return status;
}

// What was written since the last call goes to the disk now, while the copy goes on.
void Writer::start_writeback() {
  platform::start_writeback(out_fd_, written_back_, position_ - written_back_);
  written_back_ = position_;
}

// One run of members, slice by slice; each member goes to the checks as the slice it starts in goes out, and counts
// as out once its last byte has.
Result<void> Writer::copy_run(Copy& copy, std::size_t from, std::size_t to) {
  const std::vector<Member>& members = copy.members;
  std::uint64_t start = members[copy.order[from]].header_position;
  std::uint64_t end = members[copy.order[to - 1]].stored_end;
  for (std::size_t k = from; k < to; ++k) {
    new_offsets_[copy.order[k]] = position_ + (members[copy.order[k]].header_position - start) - source_.concat();
  }
  std::size_t handed = from;
  std::size_t out = from;
  Result<void> status;
  for (std::uint64_t at = start; status.ok() && at < end && !copy.verifier.failed();) {
    std::uint64_t slice_end = std::min(end, at + copy_slice_size);
    for (; handed < to && members[copy.order[handed]].header_position < slice_end; ++handed) {
      copy.check(copy.order[handed]);
    }
    status = copy_bytes(at, slice_end - at, copy.cancellation);
    copy.copied += slice_end - at;
    at = slice_end;
    for (; out < to && members[copy.order[out]].stored_end <= at; ++out) {
    }
    copy.report(out);
  }
  return status;
}

Result<CopyOutcome> Writer::copy_members(std::string_view left_out, const Cancellation& cancellation,
                                         const Progress& progress) {
  return guarded([&] { return copy_all(left_out, cancellation, progress); });
}

Result<CopyOutcome> Writer::copy_all(std::string_view left_out, const Cancellation& cancellation,
                                     const Progress& progress) {
  const std::vector<Member>& members = source_.members();
  auto workers = std::clamp<std::size_t>(members.size(), 1, Verifier::default_workers());
  Verifier verifier(source_, cancellation, static_cast<unsigned>(workers));
  CopyOutcome outcome;
  Copy copy{source_, members, file_order(members), verifier, outcome, cancellation, progress};
  for (const Member& member : members) {
    copy.total += 2 * Copy::stored_bytes(member);
  }
  Result<void> status = copy_bytes(0, source_.prefix_size(), cancellation);
  while (status.ok() && copy.done < copy.order.size() && !verifier.failed()) {
    std::size_t end = run_end(members, copy.order, copy.done, left_out);
    if (end > copy.done) {
      status = copy_run(copy, copy.done, end);
    } else {
      status = cancellation.cancelled() ? cancelled() : Result<void>{};
      copy.left_out(copy.order[copy.done]);
    }
  }
  if (status.ok() && !verifier.failed()) {
    // The members are the bulk of the file: their flush goes on beside the checks still running and what the
    // conversion writes after them.
    platform::start_flush(out_fd_);
  }
  if (status.ok()) {
    status = verifier.wait([&copy] { copy.tell(); });
  }
  if (status.ok() && cancellation.cancelled()) {
    status = cancelled();
  }
  if (status.ok()) {
    stored_crcs_ = verifier.take_stored_crcs();
    if (progress) {
      progress(static_cast<std::size_t>(copy.total), static_cast<std::size_t>(copy.total));
    }
  }
  return status.ok() ? Result<CopyOutcome>(std::move(outcome)) : Result<CopyOutcome>(status.failure());
}

Result<void> Writer::add_stored(const NewMember& member) {
  return guarded([&]() -> Result<void> {
    if (member.name.size() > 0xFFFF) {
      return fail(Failure::Kind::too_large, "File name is too long for a ZIP archive");
    }
    Added added;
    added.name = std::string(member.name);
    added.crc = checksum::crc32(0, member.data.data(), member.data.size());
    added.size = member.data.size();
    added.flags = is_ascii(member.name) ? 0 : utf8_flag;
    added.dos_time = member.dos_time;
    added.dos_date = member.dos_date;
    added.offset = position_ - source_.concat();
    Result<void> status = write(local_header(added));
    if (status.ok()) {
      status = write(member.data);
    }
    if (status.ok()) {
      added_records_ += central_record(added);
      added_.push_back(std::move(added));
    }
    return status;
  });
}

// The kept records as they are, but for the offset of their copy.
Result<void> Writer::write_directory(std::uint64_t& entries) {
  const std::vector<Member>& members = source_.members();
  std::string_view directory = source_.directory_bytes();
  std::string buffer;
  entries = 0;
  Result<void> status;
  for (std::size_t i = 0; status.ok() && i < members.size(); ++i) {
    if (new_offsets_[i] == not_copied) {
      continue;
    }
    const Member& member = members[i];
    std::size_t at = buffer.size();
    buffer.append(directory.substr(member.record_offset, member.record_size));
    if (member.zip64_offset_field >= 0) {
      set64(buffer.data() + at, static_cast<std::size_t>(member.zip64_offset_field), new_offsets_[i]);
    } else {
      set32(buffer.data() + at, central_offset_field, static_cast<std::uint32_t>(new_offsets_[i]));
    }
    ++entries;
    if (buffer.size() >= directory_flush_size) {
      status = write(buffer);
      buffer.clear();
    }
  }
  if (status.ok()) {
    buffer += added_records_;
    entries += added_.size();
    status = write(buffer);
  }
  return status;
}

Result<void> Writer::write_end_records(std::uint64_t count, std::uint64_t directory_offset) {
  std::uint64_t directory_size = position_ - source_.concat() - directory_offset;
  std::string records;
  if (count > file_count_limit || directory_offset > zip64_limit || directory_size > zip64_limit) {
    std::uint64_t zip64_end_offset = position_ - source_.concat();
    put32(records, zip64_end_signature);
    put64(records, zip64_end_size - 12);
    put16(records, zip64_version);
    put16(records, zip64_version);
    put32(records, 0);
    put32(records, 0);
    put64(records, count);
    put64(records, count);
    put64(records, directory_size);
    put64(records, directory_offset);
    put32(records, zip64_locator_signature);
    put32(records, 0);
    put64(records, zip64_end_offset);
    put32(records, 1);
    count = std::min<std::uint64_t>(count, 0xFFFF);
    directory_size = std::min<std::uint64_t>(directory_size, max32);
    directory_offset = std::min<std::uint64_t>(directory_offset, max32);
  }
  put32(records, end_signature);
  put16(records, 0);
  put16(records, 0);
  put16(records, static_cast<std::uint16_t>(count));
  put16(records, static_cast<std::uint16_t>(count));
  put32(records, static_cast<std::uint32_t>(directory_size));
  put32(records, static_cast<std::uint32_t>(directory_offset));
  put16(records, static_cast<std::uint16_t>(source_.comment().size()));
  records.append(source_.comment());
  return write(records);
}

Result<void> Writer::finish() {
  return guarded([&]() -> Result<void> {
    directory_offset_ = position_ - source_.concat();
    std::uint64_t count = 0;
    Result<void> status = write_directory(count);
    return status.ok() ? write_end_records(count, directory_offset_) : status;
  });
}

std::size_t CopyOutcome::unchecked_members() const {
  std::size_t count = 0;
  for (const Unchecked& entry : unchecked) {
    count += entry.members;
  }
  return count;
}

}  // namespace archive
