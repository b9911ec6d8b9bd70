#include <archive/reader.h>

#include "checked.h"
#include "failure.h"
#include "format.h"
#include "names.h"
#include "parallel.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>

namespace archive {

using namespace format;

namespace {

// The directory is read in pieces of this size, each parsed before the next is read.
constexpr std::size_t directory_piece_size = 1 << 20;

Failure not_a_zip() { return fail(Failure::Kind::not_a_zip, "File is not a zip file"); }

}  // namespace

// The steps of Archive::open, in the order zipfile takes them, over one archive being read. Each step returns its
// failure; open stops at the first.
struct ArchiveReader {
  Archive& archive;

  // All of `size` bytes at `position`, which the file's size says are there: a short read is a failure to read.
  Result<void> read_whole(void* buffer, std::size_t size, std::uint64_t position) {
    platform::Made<std::size_t> got = platform::read_at(archive.fd_, buffer, size, position);
    if (!got.ok()) {
      return read_failure(got.error());
    }
    return got.value() == size ? Result<void>{} : read_failure(0);
  }

  Result<void> read_file_size() {
    platform::Made<std::uint64_t> size = platform::file_size(archive.fd_);
    if (!size.ok()) {
      return read_failure(size.error());
    }
    archive.file_size_ = size.value();
    return {};
  }

  // zipfile's _EndRecData: the end record without a comment at the very end, else the last signature within the
  // last 64 KiB + 22 bytes. A comment shorter than the record says is refused: zipfile would take what is there,
  // and a copy would then write the true length, whose two bytes may spell the start of another end record.
  Result<void> find_end_record() {
    std::uint64_t size = archive.file_size_;
    if (size < end_size) {
      return not_a_zip();
    }
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + 0xFFFF));
    std::string tail(tail_size, '\0');
    std::uint64_t tail_start = size - tail_size;
    Result<void> read = read_whole(tail.data(), tail_size, tail_start);
    if (read.failed()) {
      return read;
    }
    std::size_t at = tail_size - end_size;
    bool plain = get32(tail.data(), at) == end_signature && get16(tail.data(), at + 20) == 0;
    if (!plain) {
      at = tail.rfind(std::string_view("PK\x05\x06", 4));
      if (at == std::string::npos || tail_size - at < end_size) {
        return not_a_zip();
      }
    }
    const char* record = tail.data() + at;
    EndRecord& end = archive.end_;
    end.location = tail_start + at;
    end.entries_on_disk = get16(record, 8);
    end.entries = get16(record, 10);
    end.directory_size = get32(record, 12);
    end.directory_offset = get32(record, 16);
    std::size_t comment_size = get16(record, 20);
    if (comment_size > tail_size - at - end_size) {
      return damaged("Truncated archive comment");
    }
    end.comment.assign(record + end_size, comment_size);
    return {};
  }

  // zipfile's _EndRecData64: a locator right before the end record, and the ZIP64 end record right before that.
  Result<void> read_zip64_end_record() {
    EndRecord& end = archive.end_;
    if (end.location < zip64_locator_size + zip64_end_size) {
      return {};
    }
    char locator[zip64_locator_size];
    std::uint64_t at = end.location - zip64_locator_size;
    Result<void> read = read_whole(locator, sizeof locator, at);
    if (read.failed()) {
      return read;
    }
    if (get32(locator, 0) != zip64_locator_signature) {
      return {};
    }
    if (get32(locator, 4) != 0 || get32(locator, 16) > 1) {
      return damaged("zipfiles that span multiple disks are not supported");
    }
    char record[zip64_end_size];
    read = read_whole(record, sizeof record, at - zip64_end_size);
    if (read.failed()) {
      return read;
    }
    if (get32(record, 0) != zip64_end_signature) {
      return {};
    }
    end.zip64 = true;
    end.entries_on_disk = get64(record, 24);
    end.entries = get64(record, 32);
    end.directory_size = get64(record, 40);
    end.directory_offset = get64(record, 48);
    return {};
  }

  // Where the directory lies; nothing of it is read yet.
  Result<void> place_directory() {
    const EndRecord& end = archive.end_;
    std::uint64_t records_end = end.location - (end.zip64 ? zip64_end_size + zip64_locator_size : 0);
    if (end.directory_size > records_end || end.directory_offset > records_end - end.directory_size) {
      return damaged("Bad offset for central directory");
    }
    archive.concat_ = records_end - end.directory_size - end.directory_offset;
    archive.directory_position_ = end.directory_offset + archive.concat_;
    return {};
  }

  // The next piece of the directory, after what is kept so far; `more` is false once it is all read.
  Result<void> read_directory_piece(bool& more) {
    std::vector<char>& directory = archive.directory_;
    std::uint64_t left = archive.end_.directory_size - directory.size();
    more = left > 0;
    if (!more) {
      return {};
    }
    std::size_t have = directory.size();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, directory_piece_size));
    directory.resize(have + want);
    platform::Made<std::size_t> got =
        platform::read_at(archive.fd_, directory.data() + have, want, archive.directory_position_ + have);
    if (!got.ok()) {
      return read_failure(got.error());
    }
    directory.resize(have + got.value());
    return got.value() == want ? Result<void>{} : damaged("Truncated central directory");
  }

  // zipfile's _decodeExtra for the ZIP64 field: the 64-bit values stand in order for the fields that hold all ones.
  Result<void> read_zip64_extra(Member& member, std::size_t extra_start) {
    std::string_view extra = member.extra;
    for (std::size_t at = 0; extra.size() - at >= 4;) {
      std::uint16_t id = get16(extra.data(), at);
      std::uint16_t size = get16(extra.data(), at + 2);
      if (size > extra.size() - at - 4) {
        char text[48];
        std::snprintf(text, sizeof text, "Corrupt extra field %04x (size=%u): ", id, size);
        return damaged(text, member);
      }
      if (id == zip64_extra_id) {
        Result<void> status = read_zip64_fields(member, extra_start, at + 4, size);
        if (status.failed()) {
          return status;
        }
      }
      at += 4 + size;
    }
    return {};
  }

  Result<void> read_zip64_fields(Member& member, std::size_t extra_start, std::size_t field, std::size_t size) {
    const char* data = member.extra.data();
    std::size_t end = field + size;
    const char* missing = nullptr;
    if (member.uncompressed_size == max32) {
      missing = field + 8 > end ? "File size" : missing;
      member.uncompressed_size = missing ? 0 : get64(data, field);
      field += 8;
    }
    if (!missing && member.compressed_size == max32) {
      missing = field + 8 > end ? "Compress size" : missing;
      member.compressed_size = missing ? 0 : get64(data, field);
      field += 8;
    }
    if (!missing && member.local_offset == max32) {
      missing = field + 8 > end ? "Header offset" : missing;
      member.local_offset = missing ? 0 : get64(data, field);
      member.zip64_offset_field = static_cast<std::ptrdiff_t>(extra_start + field);
    }
    if (missing) {
      return damaged(std::string("Corrupt zip64 extra field. ") + missing + " not found: ", member);
    }
    return {};
  }

  // zipfile's loop over the directory's records, over pieces read as the records need them: a directory that its end
  // record claims to be larger than its records are is refused at the first record that is not one, before the
  // rest of it is read or room is made for it. A record is at most 46 + 3 * 65,535 bytes, within a piece or two.
  Result<void> read_records() {
    const std::vector<char>& directory = archive.directory_;
    reserve_members();
    bool more = true;
    Result<void> status;
    for (std::size_t at = 0; status.ok() && (at < directory.size() || more);) {
      std::size_t record_size = 0;
      status = read_record(at, record_size);
      if (status.ok() && record_size == 0) {
        status = more ? read_directory_piece(more) : damaged("Truncated central directory");
      }
      at += record_size;
    }
    if (status.ok()) {
      point_members_at_directory();
    }
    return status;
  }

  // Room for the members the end record counts, as far as the directory's size allows that many records and up
  // to a bound: grown one by one, the table's doublings left earlier copies of it in the heap, resident beside it,
  // and a directory that claims more than it holds gets no more room than a small one would.
  void reserve_members() {
    constexpr std::uint64_t most_reserved = 1 << 16;
    archive.members_.reserve(static_cast<std::size_t>(
        std::min({archive.end_.entries, archive.end_.directory_size / central_size, most_reserved})));
  }

  // The record at `at` when the bytes read so far hold it whole (record_size set), else nothing (record_size 0),
  // but the failures zipfile finds in what it holds: a wrong signature, a name that is not what its flag says.
  Result<void> read_record(std::size_t at, std::size_t& record_size) {
    const std::vector<char>& directory = archive.directory_;
    std::size_t have = directory.size() - at;
    const char* record = directory.data() + at;
    if (have < central_size) {
      return {};
    }
    if (get32(record, 0) != central_signature) {
      return damaged("Bad magic number for central directory");
    }
    std::size_t name_size = get16(record, 28);
    std::size_t extra_size = get16(record, 30);
    std::size_t comment_size = get16(record, 32);
    std::uint16_t flags = get16(record, 8);
    if (have < central_size + name_size) {
      return {};
    }
    std::string_view name(record + central_size, name_size);
    std::optional<std::string> error = (flags & utf8_flag) ? names::utf8_error(name) : std::nullopt;
    if (error) {
      return fail(Failure::Kind::undecodable_name, *error, MemberName{std::string(name), true});
    }
    if (have < central_size + name_size + extra_size + comment_size) {
      return {};
    }
    record_size = central_size + name_size + extra_size + comment_size;
    Member member;
    member.version_made = get16(record, 4);
    member.version_needed = get16(record, 6);
    member.flags = flags;
    member.method = get16(record, 10);
    member.dos_time = get16(record, 12);
    member.dos_date = get16(record, 14);
    member.crc = get32(record, 16);
    member.compressed_size = get32(record, 20);
    member.uncompressed_size = get32(record, 24);
    member.internal_attributes = get16(record, 36);
    member.external_attributes = get32(record, 38);
    member.local_offset = get32(record, 42);
    member.record_offset = at;
    member.record_size = record_size;
    point_at_record(member);
    Result<void> status = read_zip64_extra(member, central_size + name_size);
    if (status.ok()) {
      archive.members_.push_back(member);
    }
    return status;
  }

  // The member's name, extra field and comment, as views into the directory's bytes where they stand now.
  void point_at_record(Member& member) {
    const char* record = archive.directory_.data() + member.record_offset;
    std::size_t name_size = get16(record, 28);
    std::size_t extra_size = get16(record, 30);
    member.name = std::string_view(record + central_size, name_size);
    member.extra = std::string_view(record + central_size + name_size, extra_size);
    member.comment = std::string_view(record + central_size + name_size + extra_size, get16(record, 32));
  }

  // The directory's bytes moved as they grew: the views are made again over where they stay.
  void point_members_at_directory() {
    for (Member& member : archive.members_) {
      point_at_record(member);
    }
  }

  // The local header must be there and agree with the record: signature, name, method, and the CRC when no data
  // descriptor carries it; its data must fit in 64 bits of position.
  Result<void> read_local_header(Member& member) {
    if (member.local_offset > archive.file_size_ - archive.concat_) {
      return damaged("Bad offset for file header: ", member);
    }
    member.header_position = member.local_offset + archive.concat_;
    std::string header(local_size + member.name.size(), '\0');
    platform::Made<std::size_t> got =
        platform::read_at(archive.fd_, header.data(), header.size(), member.header_position);
    if (!got.ok()) {
      return read_failure(got.error());
    }
    if (got.value() < local_size) {
      return damaged("Truncated file header: ", member);
    }
    if (get32(header.data(), 0) != local_signature) {
      return damaged("Bad magic number for file header: ", member);
    }
    header.resize(got.value());
    member.local_flags = get16(header.data(), 6);
    std::size_t name_size = get16(header.data(), 26);
    std::size_t extra_size = get16(header.data(), 28);
    Result<void> status = check_local_name(member, header, name_size);
    if (status.failed()) {
      return status;
    }
    if (get16(header.data(), 8) != member.method) {
      return damaged("Compression method in directory and header differ for file ", member);
    }
    if (!member.has_descriptor() && get32(header.data(), local_crc_field) != member.crc) {
      return damaged("CRC-32 in directory and header differ for file ", member);
    }
    member.local_header_size = static_cast<std::uint32_t>(local_size + name_size + extra_size);
    std::uint64_t data_end = 0;
    if (!checked::add(member.header_position, member.local_header_size, member.data_position) ||
        !checked::add(member.data_position, member.compressed_size, data_end)) {
      return damaged("Overlapped entries: ", member, " (possible zip bomb)");
    }
    member.stored_end = data_end;
    return {};
  }

  // zipfile compares the names as each header's own flag decodes them, and shows the local one as bytes.
  Result<void> check_local_name(const Member& member, const std::string& header, std::size_t name_size) {
    bool local_utf8 = member.local_flags & utf8_flag;
    std::string_view local_name = std::string_view(header).substr(local_size);
    if (name_size == local_name.size() && local_name == member.name && local_utf8 == member.utf8()) {
      return {};
    }
    std::string read_name(name_size, '\0');
    platform::Made<std::size_t> got =
        platform::read_at(archive.fd_, read_name.data(), name_size, member.header_position + local_size);
    if (!got.ok()) {
      return read_failure(got.error());
    }
    read_name.resize(got.value());
    std::optional<std::string> error = local_utf8 ? names::utf8_error(read_name) : std::nullopt;
    if (error) {
      return fail(Failure::Kind::undecodable_name, *error, MemberName{read_name, true});
    }
    if (got.value() == name_size && names::same(member.name, member.utf8(), read_name, local_utf8)) {
      return {};
    }
    return damaged("File name in directory ", member, " and header " + names::bytes_repr(read_name) + " differ.");
  }

  // A data descriptor after the data: with or without its signature, with 4- or 8-byte sizes. The form whose CRC
  // and sizes equal the record's is the one there.
  Result<void> read_descriptor(Member& member) {
    std::uint64_t at = member.stored_end;
    char bytes[24] = {};
    platform::Made<std::size_t> read =
        at <= archive.file_size_ ? platform::read_at(archive.fd_, bytes, sizeof bytes, at) : std::size_t{0};
    if (!read.ok()) {
      return read_failure(read.error());
    }
    std::size_t got = read.value();
    for (std::uint32_t skip : {4u, 0u}) {
      if (skip == 4 && (got < 4 || get32(bytes, 0) != descriptor_signature)) {
        continue;
      }
      for (std::uint32_t width : {8u, 4u}) {
        std::uint32_t size = skip + 4 + 2 * width;
        if (got < size || get32(bytes, skip) != member.crc) {
          continue;
        }
        std::uint64_t compressed = width == 8 ? get64(bytes, skip + 4) : get32(bytes, skip + 4);
        std::uint64_t uncompressed = width == 8 ? get64(bytes, skip + 12) : get32(bytes, skip + 8);
        if (compressed == member.compressed_size && uncompressed == member.uncompressed_size) {
          member.descriptor_size = size;
          member.stored_end = at + size;  // inside the file, which it was read from
          return {};
        }
      }
    }
    return damaged("Bad data descriptor for file ", member);
  }

  // A pread each, which costs more than the checks around it: on a few threads, the failure named still the first
  // in directory order.
  Result<void> read_local_headers() {
    return first_failure_in_order(archive.members_.size(), [this](std::size_t index) {
      Member& member = archive.members_[index];
      Result<void> status = read_local_header(member);
      if (status.ok() && member.has_descriptor()) {
        status = read_descriptor(member);
      }
      return status;
    });
  }

  // As zipfile bounds each member: its stored bytes end at or before the next local header in the file, the last
  // member's at the directory. Of records that share one header, the first in directory order ends at the next
  // header and the others at their own, which they pass: one header never serves two records, so the checks of
  // all members together never read more than the file. The member named is the first in directory order.
  Result<void> check_overlaps() {
    const std::vector<Member>& members = archive.members_;
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].header_position > members[b].header_position;
    });
    std::uint64_t limit = archive.directory_position_;
    std::size_t overlapped = members.size();
    for (std::size_t index : order) {
      if (members[index].stored_end > limit) {
        overlapped = std::min(overlapped, index);
      }
      limit = members[index].header_position;
    }
    archive.prefix_size_ = limit;
    if (overlapped < members.size()) {
      return damaged("Overlapped entries: ", members[overlapped], " (possible zip bomb)");
    }
    return {};
  }
};

Result<Archive> Archive::open(int fd) {
  return guarded([fd]() -> Result<Archive> {
    Archive archive;
    archive.fd_ = fd;
    ArchiveReader reader{archive};
    using Step = Result<void> (ArchiveReader::*)();
    Result<void> status;
    for (Step step :
         {&ArchiveReader::read_file_size, &ArchiveReader::find_end_record, &ArchiveReader::read_zip64_end_record,
          &ArchiveReader::place_directory, &ArchiveReader::read_records, &ArchiveReader::read_local_headers,
          &ArchiveReader::check_overlaps}) {
      status = (reader.*step)();
      if (status.failed()) {
        break;
      }
    }
    return status.ok() ? Result<Archive>(std::move(archive)) : Result<Archive>(status.failure());
  });
}

const Member* Archive::last_named(std::string_view exact_name_bytes) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == exact_name_bytes) {
      return &*it;
    }
  }
  return nullptr;
}

std::size_t Archive::count_named(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(members_.begin(), members_.end(), [&](const Member& member) {
    return names::zipfile_name(member.name, member.utf8()) == name;
  }));
}

}  // namespace archive
