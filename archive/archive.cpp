/*
 * Opens a ZIP archive through a file descriptor, finds members by name and reads their content
 * into memory. Opening is a chain of steps on ArchiveReader, which fills the Archive in place:
 * file size, end record, its ZIP64 form, directory bytes, records, local headers, overlaps. Each
 * step leans on what earlier ones stored, so their order matters; the first to return false ends
 * the chain and the Archive is emptied again. Offsets in the records count from where the archive
 * believes it starts, and concat_, the number of bytes found in front of that point, turns them
 * into file positions. Reading content is left to ContentStream, with a limit on the size applied
 * here.
 */
#include <archive/archive.h>

#include "content_stream.h"
#include "failure.h"
#include "file_io.h"
#include "format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace archive {

using namespace format;

const char* kind_name(Failure::Kind kind) {
  switch (kind) {
    case Failure::Kind::none: return "none";
    case Failure::Kind::not_a_zip: return "not_a_zip";
    case Failure::Kind::damaged: return "damaged";
    case Failure::Kind::bad_crc: return "bad_crc";
    case Failure::Kind::too_large: return "too_large";
    case Failure::Kind::unsupported: return "unsupported";
    case Failure::Kind::io: return "io";
    case Failure::Kind::cancelled: return "cancelled";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new kind is left out of it.
  return "unknown";
}

namespace {

// Python's repr() of a bytes object, as zipfile shows a local header's name.
std::string bytes_repr(std::string_view bytes) {
  // Single quotes unless the name holds a single quote and no double one: it's becomes b"it's",
  // while a name with both kinds stays in single quotes and has its single ones escaped.
  bool single = bytes.find('\'') == std::string_view::npos || bytes.find('"') != std::string_view::npos;
  char quote = single ? '\'' : '"';
  std::string out = "b";
  out.push_back(quote);
  // Unsigned, so that bytes from 0x80 up land in the hex branch as two digits; as negative chars
  // they would print sign-extended.
  for (unsigned char c : bytes) {
    if (c == quote || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Backslash, x, two digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(quote);
  return out;
}

bool not_a_zip(Failure& failure) { return fail(failure, Failure::Kind::not_a_zip, "File is not a zip file"); }

// `member` is an index into members_; -1 marks a failure that belongs to no single member. The
// result goes straight back as the failed step's own.
bool damaged(Failure& failure, std::string message, std::ptrdiff_t member = -1) {
  return fail(failure, Failure::Kind::damaged, std::move(message), member);
}

// What the end record (and the ZIP64 end record, where there is one) says about the directory.
struct EndRecord {
  std::uint64_t location = 0;  // of the end record
  std::uint64_t directory_size = 0;
  // As the archive states it: place_directory works out where that lies in the file.
  std::uint64_t directory_offset = 0;
  bool zip64 = false;
  std::string comment;
};

}  // namespace

// The steps of Archive::open, in the order zipfile takes them, over one archive being read.
struct ArchiveReader {
  Archive& archive;
  Failure& failure;

  bool read_file_size() {
    struct stat info;
    if (fstat(archive.fd_, &info) != 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    archive.file_size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  // zipfile's _EndRecData: the end record without a comment at the very end, else the last signature within the
  // last 64 KiB + 22 bytes.
  bool find_end_record(EndRecord& end) {
    std::uint64_t size = archive.file_size_;
    if (size < end_size) {
      return not_a_zip(failure);
    }
    // The comment's length is a 16-bit field, so the end record cannot start further back than
    // this. A file of 100 bytes is read whole, with tail_start 0.
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + 0xFFFF));
    std::string tail(tail_size, '\0');
    std::uint64_t tail_start = size - tail_size;
    // A read that merely comes back short may leave errno at zero, and EIO then stands in for it.
    if (file_io::read_at(archive.fd_, tail.data(), tail_size, tail_start) != static_cast<long long>(tail_size)) {
      return fail_io(failure, "Could not read the job archive", errno ? errno : EIO);
    }
    std::size_t at = tail_size - end_size;
    bool plain = get32(tail.data(), at) == end_signature && get16(tail.data(), at + 20) == 0;
    if (!plain) {
      at = tail.rfind(std::string_view("PK\x05\x06", 4));
      // A last signature too close to the end to hold a whole record is refused; no earlier
      // signature is tried.
      if (at == std::string::npos || tail_size - at < end_size) {
        return not_a_zip(failure);
      }
    }
    const char* record = tail.data() + at;
    end.location = tail_start + at;
    end.directory_size = get32(record, 12);
    end.directory_offset = get32(record, 16);
    // A comment length that runs past the end of the file is cut to the bytes there: a stated 100
    // with 40 left gives 40.
    std::size_t comment_size = std::min<std::size_t>(get16(record, 20), tail_size - at - end_size);
    end.comment.assign(record + end_size, comment_size);
    return true;
  }

  // zipfile's _EndRecData64: a locator right before the end record, and the ZIP64 end record right before that.
  bool read_zip64_end_record(EndRecord& end) {
    // With no room for both ZIP64 structures before the end record this is a plain archive, which
    // is no failure. The check also keeps the subtractions below from wrapping.
    if (end.location < zip64_locator_size + zip64_end_size) {
      return true;
    }
    char locator[zip64_locator_size];
    std::uint64_t at = end.location - zip64_locator_size;
    if (file_io::read_at(archive.fd_, locator, sizeof locator, at) != sizeof locator) {
      return fail_io(failure, "Could not read the job archive", errno ? errno : EIO);
    }
    if (get32(locator, 0) != zip64_locator_signature) {
      return true;
    }
    if (get32(locator, 4) != 0 || get32(locator, 16) > 1) {
      return damaged(failure, "zipfiles that span multiple disks are not supported");
    }
    char record[zip64_end_size];
    // The position comes from the locator's own place, not from the offset the locator states,
    // which would be off when other bytes precede the archive.
    if (file_io::read_at(archive.fd_, record, sizeof record, at - zip64_end_size) != sizeof record) {
      return fail_io(failure, "Could not read the job archive", errno ? errno : EIO);
    }
    if (get32(record, 0) != zip64_end_signature) {
      return true;
    }
    // Set only once both signatures are seen, because place_directory then takes the two
    // structures' sizes off the directory's end.
    end.zip64 = true;
    end.directory_size = get64(record, 40);
    end.directory_offset = get64(record, 48);
    return true;
  }

  // Finds the directory by counting back from the end records, then loads it whole. With the end
  // record at 1000, a size of 200 and a stated offset of 700, concat_ is 100 and the directory is
  // read at 800.
  bool place_directory(const EndRecord& end) {
    std::uint64_t records_end = end.location - (end.zip64 ? zip64_end_size + zip64_locator_size : 0);
    // Compared in two steps, so that neither subtraction goes below zero and no sum of two stated
    // values can wrap. It also bounds the allocation below by the size of the file.
    if (end.directory_size > records_end || end.directory_offset > records_end - end.directory_size) {
      return damaged(failure, "Bad offset for central directory");
    }
    archive.concat_ = records_end - end.directory_size - end.directory_offset;
    archive.directory_position_ = end.directory_offset + archive.concat_;
    archive.comment_ = end.comment;
    archive.directory_.assign(static_cast<std::size_t>(end.directory_size), '\0');
    long long got = file_io::read_at(archive.fd_, archive.directory_.data(), archive.directory_.size(),
                                     archive.directory_position_);
    if (got < 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    if (static_cast<std::uint64_t>(got) != end.directory_size) {
      return damaged(failure, "Truncated central directory");
    }
    return true;
  }

  // zipfile's _decodeExtra for the ZIP64 field: the 64-bit values stand in order for the fields that hold all ones.
  bool read_zip64_extra(Member& member, std::size_t extra_start) {
    std::string_view extra = member.extra;
    std::size_t at = 0;
    // `at` never passes extra.size(), since each field is checked to fit before it is stepped
    // over. One to three bytes left at the end are ignored.
    while (extra.size() - at >= 4) {
      std::uint16_t id = get16(extra.data(), at);
      std::uint16_t size = get16(extra.data(), at + 2);
      if (at + 4 + size > extra.size()) {
        char text[80];
        // snprintf turns %%R into the plain %R that the other messages about a member carry.
        std::snprintf(text, sizeof text, "Corrupt extra field %04x (size=%u): %%R", id, size);
        // The record being read is not in members_ yet, so the current size is the index it would
        // get.
        return damaged(failure, text, static_cast<std::ptrdiff_t>(archive.members_.size()));
      }
      if (id == zip64_extra_id && !read_zip64_fields(member, extra_start, at + 4, size)) {
        return false;
      }
      at += 4 + size;
    }
    return true;
  }

  // Only the fields that hold all ones take a value, and each takes the next 8 bytes. If the file
  // size and the header offset are all ones but the compressed size is not, the offset is the
  // second value; with a `size` of 8 it is then reported as missing.
  bool read_zip64_fields(Member& member, std::size_t extra_start, std::size_t field, std::size_t size) {
    const char* data = member.extra.data();
    std::size_t end = field + size;
    const char* missing = nullptr;
    if (member.uncompressed_size == max32) {
      // Decided before the read, so get64 is not called on bytes past the field. Once one value is
      // missing, the later ones are not looked at.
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
      // Counted from the start of the directory record, not of the extra field: extra_start
      // already covers the fixed part and the name.
      member.zip64_offset_field = static_cast<std::ptrdiff_t>(extra_start + field);
    }
    if (missing) {
      return damaged(failure, std::string("Corrupt zip64 extra field. ") + missing + " not found: %R",
                     static_cast<std::ptrdiff_t>(archive.members_.size()));
    }
    return true;
  }

  // Walks the directory by the records' own sizes until its bytes are used up; the end record's
  // count of entries plays no part. An empty directory gives no members and succeeds.
  bool read_records() {
    const std::string& directory = archive.directory_;
    std::size_t at = 0;
    while (at < directory.size()) {
      if (directory.size() - at < central_size) {
        return damaged(failure, "Truncated central directory");
      }
      const char* record = directory.data() + at;
      if (get32(record, 0) != central_signature) {
        return damaged(failure, "Bad magic number for central directory");
      }
      std::size_t name_size = get16(record, 28);
      std::size_t extra_size = get16(record, 30);
      std::size_t comment_size = get16(record, 32);
      // Three 16-bit lengths and a small constant, so the sum cannot overflow.
      std::size_t record_size = central_size + name_size + extra_size + comment_size;
      if (directory.size() - at < record_size) {
        return damaged(failure, "Truncated central directory");
      }
      Member member;
      member.version_made = get16(record, 4);
      member.version_needed = get16(record, 6);
      member.flags = get16(record, 8);
      member.method = get16(record, 10);
      member.dos_time = get16(record, 12);
      member.dos_date = get16(record, 14);
      member.crc = get32(record, 16);
      member.compressed_size = get32(record, 20);
      member.uncompressed_size = get32(record, 24);
      member.internal_attributes = get16(record, 36);
      member.external_attributes = get32(record, 38);
      member.local_offset = get32(record, 42);
      member.name = std::string_view(record + central_size, name_size);
      member.extra = std::string_view(record + central_size + name_size, extra_size);
      member.comment = std::string_view(record + central_size + name_size + extra_size, comment_size);
      member.record_offset = at;
      member.record_size = record_size;
      // Must come before the push: it replaces the all-ones sizes and offset in `member`, and its
      // failures take the size of members_ as this record's index.
      if (!read_zip64_extra(member, central_size + name_size)) {
        return false;
      }
      archive.members_.push_back(member);
      at += record_size;
    }
    return true;
  }

  // The local header must be there and agree with the record: signature, name bytes, method, and the CRC when no
  // data descriptor carries it.
  bool read_local_header(Member& member, std::ptrdiff_t index) {
    // place_directory keeps concat_ within the file size, so the subtraction cannot wrap, and an
    // offset that passes puts header_position no further than the file's end.
    if (member.local_offset > archive.file_size_ - archive.concat_) {
      return damaged(failure, "Bad offset for file header: %R", index);
    }
    member.header_position = member.local_offset + archive.concat_;
    std::string header(local_size + member.name.size(), '\0');
    long long got = file_io::read_at(archive.fd_, header.data(), header.size(), member.header_position);
    if (got < 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    if (got < static_cast<long long>(local_size)) {
      return damaged(failure, "Truncated file header: %R", index);
    }
    if (get32(header.data(), 0) != local_signature) {
      return damaged(failure, "Bad magic number for file header: %R", index);
    }
    std::size_t name_size = get16(header.data(), 26);
    std::size_t extra_size = get16(header.data(), 28);
    // Covers only the bytes that were read. When the file ends inside the name the view is
    // shorter, and the comparison below fails.
    std::string_view name(header.data() + local_size, static_cast<std::size_t>(got) - local_size);
    if (name_size != member.name.size() || name != member.name) {
      std::string local_name;
      // The first read was sized by the directory's name. The header's name may have another
      // length, so it is read again at that length for the message.
      if (!read_local_name(member, name_size, local_name)) {
        return false;
      }
      return damaged(failure, "File name in directory %R and header " + bytes_repr(local_name) + " differ.", index);
    }
    if (get16(header.data(), 8) != member.method) {
      return damaged(failure, "Compression method in directory and header differ for file %R", index);
    }
    member.local_flags = get16(header.data(), 6);
    if (!member.has_descriptor() && get32(header.data(), local_crc_field) != member.crc) {
      return damaged(failure, "CRC-32 in directory and header differ for file %R", index);
    }
    // The extra field's length is the local header's own, as it may differ from the one in the
    // directory.
    member.data_position = member.header_position + local_size + name_size + extra_size;
    return true;
  }

  // A file that ends inside the name is no failure here: the name is cut to what was read.
  bool read_local_name(const Member& member, std::size_t name_size, std::string& name) {
    name.assign(name_size, '\0');
    long long got = file_io::read_at(archive.fd_, name.data(), name_size, member.header_position + local_size);
    if (got < 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    name.resize(static_cast<std::size_t>(got));
    return true;
  }

  // A data descriptor after the data: with or without its signature, with 4- or 8-byte sizes. The form whose CRC
  // and sizes equal the record's is the one there.
  bool read_descriptor(Member& member, std::ptrdiff_t index) {
    std::uint64_t at = member.data_position + member.compressed_size;
    char bytes[24] = {};
    long long got = at <= archive.file_size_ ? file_io::read_at(archive.fd_, bytes, sizeof bytes, at) : 0;
    if (got < 0) {
      return fail_io(failure, "Could not read the job archive", errno);
    }
    // The form without a signature is tried even when the first four bytes look like one, because
    // a CRC may have that same value. The four forms take 24, 16, 20 and 12 bytes, in the order
    // tried.
    for (std::uint32_t skip : {4u, 0u}) {
      if (skip == 4 && (got < 4 || get32(bytes, 0) != descriptor_signature)) {
        continue;
      }
      // Wide sizes go first, for the sake of empty content. With sizes 2 and 0 in 8-byte form, a
      // 4-byte reading would take the upper half of the 2 for the second size, match, and give a
      // descriptor 8 bytes too short.
      for (std::uint32_t width : {8u, 4u}) {
        std::uint32_t size = skip + 4 + 2 * width;
        if (got < static_cast<long long>(size) || get32(bytes, skip) != member.crc) {
          continue;
        }
        std::uint64_t compressed = width == 8 ? get64(bytes, skip + 4) : get32(bytes, skip + 4);
        std::uint64_t uncompressed = width == 8 ? get64(bytes, skip + 12) : get32(bytes, skip + 8);
        if (compressed == member.compressed_size && uncompressed == member.uncompressed_size) {
          member.descriptor_size = size;
          return true;
        }
      }
    }
    return damaged(failure, "Bad data descriptor for file %R", index);
  }

  bool read_local_headers() {
    for (std::size_t i = 0; i < archive.members_.size(); ++i) {
      Member& member = archive.members_[i];
      auto index = static_cast<std::ptrdiff_t>(i);
      if (!read_local_header(member, index)) {
        return false;
      }
      // Needs data_position, which read_local_header has just set.
      if (member.has_descriptor() && !read_descriptor(member, index)) {
        return false;
      }
    }
    return true;
  }

  // Each member's stored bytes end before the next member in the file, and the last one before the directory.
  bool check_overlaps() {
    const std::vector<Member>& members = archive.members_;
    // Indexes are sorted rather than the members, so members_ keeps the directory's order. Members
    // at equal positions also stay in that order.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].header_position < members[b].header_position;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
      std::uint64_t next = k + 1 < order.size() ? members[order[k + 1]].header_position : archive.directory_position_;
      if (members[order[k]].stored_end() > next) {
        return damaged(failure, "Overlapped entries: %R (possible zip bomb)", static_cast<std::ptrdiff_t>(order[k]));
      }
    }
    // What lies before the first local header, or before the directory when there are no members.
    archive.prefix_size_ = order.empty() ? archive.directory_position_ : members[order[0]].header_position;
    return true;
  }
};

bool Archive::open(int fd, Archive& out, Failure& failure) {
  // Starts from an empty Archive because read_records appends to members_.
  out = Archive();
  out.fd_ = fd;
  ArchiveReader reader{out, failure};
  EndRecord end;
  if (!reader.read_file_size() || !reader.find_end_record(end) || !reader.read_zip64_end_record(end) ||
      !reader.place_directory(end) || !reader.read_records() || !reader.read_local_headers() ||
      !reader.check_overlaps()) {
    goto error;
  }
  return true;
error:
  // Drops what the finished steps had stored, so a failed open leaves no half-filled archive;
  // `failure` keeps the reason.
  out = Archive();
  return false;
}

// Searches from the back, so of several members with the same name the last in the directory is
// found. Returns null when there is none; otherwise the pointer is into members_ and holds only as
// long as that vector is left alone.
const Member* Archive::last_named(std::string_view exact_name_bytes) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == exact_name_bytes) {
      return &*it;
    }
  }
  return nullptr;
}

// Fills `out` with the whole content, or leaves it empty on failure. Content of exactly `limit`
// bytes is still accepted.
bool Archive::read(const Member& member, std::size_t limit, std::string& out, Failure& failure) const {
  out.clear();
  if (!ContentStream::can_check(member)) {
    return fail(failure, Failure::Kind::unsupported,
                member.encrypted() ? "File %R is encrypted, password required for extraction"
                                   : "Compression method of file %R is not supported",
                index_of(member));
  }
  // The directory's size is a hint only: never reserve more than a small first piece on its word.
  constexpr std::uint64_t first_piece = 1 << 20;
  // At most 1 MiB: a stated size of 4 GiB under a limit of 100 MiB still reserves just that, and
  // the string grows as pieces arrive.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({member.uncompressed_size, limit, first_piece})));
  ContentStream stream;
  auto keep = [&](std::string_view piece) {
    // out.size() never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes kept, a piece of 2 fits and a piece of 3 is refused, which stops the stream.
    if (piece.size() > limit - out.size()) {
      return false;
    }
    out.append(piece);
    return true;
  };
  if (!stream.run(*this, member, keep, failure)) {
    // Pieces were kept before the checks at the end of the stream, so they are dropped when one
    // fails.
    out.clear();
    return false;
  }
  return true;
}

}  // namespace archive
