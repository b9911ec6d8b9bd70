// The job archive's native side: reading a ZIP archive's directory and members, and writing a new archive that
// carries the source's members over as stored, byte for byte, while their CRC-32 is verified on worker threads.
//
// The library never takes the Python lock and never owns a file descriptor: the caller opens, flushes and closes.
//
// What is verified, per member:
//   - every member, by Archive::open before anything is written: its local header (signature, name bytes equal to
//     the directory's, same method, and the CRC when no data descriptor follows), its data and data descriptor
//     inside the file and before the next member or the central directory, and a data descriptor whose CRC and
//     sizes equal the directory's;
//   and its content, while it is copied (Writer::copy_members) and when it is read (Archive::read):
//   - stored (method 0), not encrypted: CRC-32 over the data, compressed size equal to uncompressed size;
//   - deflated (method 8), not encrypted: inflated (raw deflate) through a fixed buffer up to its end-of-stream
//     marker within the compressed size, CRC-32 and uncompressed size of the output equal to the directory's (the
//     copy's check stops as soon as the output passes that size);
//   - encrypted (flag bit 0), bzip2 (12), LZMA (14) and every other method: the structural checks above only.
//     Their content cannot be checked without a password or a decoder this library does not carry; read() refuses
//     them with Kind::unsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

struct Failure {
  enum class Kind { none, not_a_zip, damaged, bad_crc, too_large, unsupported, io, cancelled };
  Kind kind = Kind::none;
  // What a user reads. When `member` >= 0 the text holds one "%R" (the first "%R" of the text) where that member's
  // name goes; the caller renders the name the way Python's zipfile does, e.g. "Bad CRC-32 for file %R".
  std::string message;
  std::ptrdiff_t member = -1;  // index into Archive::members(), or -1
  int error_number = 0;        // errno for io (ENOSPC for a full disk ...)
};

const char* kind_name(Failure::Kind kind);

// One central-directory record, ZIP64 fields resolved, and where its member lies in the file.
struct Member {
  std::string_view name;     // raw name bytes as stored (NUL bytes, code page 437, Shift-JIS ... kept)
  std::string_view extra;    // the record's extra field
  std::string_view comment;  // the record's comment
  std::uint16_t version_made = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;  // as the record holds it: relative to the start of the ZIP data

  // From the local header: absolute file positions.
  std::uint64_t header_position = 0;
  std::uint64_t data_position = 0;
  std::uint16_t local_flags = 0;
  std::uint32_t descriptor_size = 0;  // 0 without a data descriptor

  // Where the record lies inside the kept directory bytes, and where its ZIP64 offset field is (-1: the record
  // keeps the offset in its 32-bit field).
  std::size_t record_offset = 0;
  std::size_t record_size = 0;
  std::ptrdiff_t zip64_offset_field = -1;

  bool encrypted() const { return flags & 0x1; }
  // Either header saying so is enough: the bytes that follow the data are copied whenever one of them announces
  // a descriptor, and must then be one.
  bool has_descriptor() const { return (flags | local_flags) & 0x8; }
  // Local header, data and data descriptor: the bytes that are copied as stored.
  std::uint64_t stored_end() const { return data_position + compressed_size + descriptor_size; }
};

// The source archive. Reads with pread only: never moves the descriptor's offset, never owns it.
class Archive {
 public:
  // Members hold views into the directory bytes: an Archive moves (its buffer with it) but is never copied. A Writer
  // refers to its source, which must stay where it is while the Writer works.
  Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive(Archive&&) = default;
  Archive& operator=(Archive&&) = default;

  // Reads the end records (ZIP64 included), the whole central directory and every local header, and checks that the
  // members lie inside the file without overlapping. Fails with not_a_zip or damaged.
  static bool open(int fd, Archive& out, Failure& failure);

  const std::vector<Member>& members() const { return members_; }
  // The last member whose name is exactly these bytes ("pcbj.info\0.bak" is not "pcbj.info"), or nullptr.
  const Member* last_named(std::string_view exact_name_bytes) const;
  std::ptrdiff_t index_of(const Member& member) const { return &member - members_.data(); }

  // The member's content, inflated, CRC and size verified. Refuses with too_large as soon as the output would pass
  // `limit` bytes, whatever the headers claim: a lying size field never makes it allocate or read more.
  bool read(const Member& member, std::size_t limit, std::string& out, Failure& failure) const;

  int fd() const { return fd_; }
  std::string_view comment() const { return comment_; }
  std::string_view directory_bytes() const { return directory_; }
  // Python's "concat": how far the ZIP data starts into the file when the offsets are relative to it (an archive
  // appended to a stub without its offsets adjusted); 0 when they are relative to the file.
  std::uint64_t concat() const { return concat_; }
  // The bytes before the first member (a self-extracting stub, or the directory when there is no member).
  std::uint64_t prefix_size() const { return prefix_size_; }

 private:
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::uint64_t concat_ = 0;
  std::uint64_t directory_position_ = 0;
  std::uint64_t prefix_size_ = 0;
  std::string directory_;
  std::string comment_;
  std::vector<Member> members_;

  friend struct ArchiveReader;
};

// A member that add_stored writes as Python 3.11's zipfile.ZipFile(f, "w").writestr(name, data) does on Linux.
struct NewMember {
  std::string_view name;  // UTF-8; the UTF-8 flag is set only when it is not ASCII
  std::string_view data;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// Writes a new archive sequentially to out_fd (not owned), which stands at offset 0 of an empty file. Offsets keep
// the source's convention: relative to the ZIP data when the source's were (Archive::concat()).
class Writer {
 public:
  using Progress = std::function<bool(std::size_t done, std::size_t total)>;

  Writer(const Archive& source, int out_fd);

  // The bytes before the first member, then every member whose name is not exactly `left_out`, as stored: local
  // header, data and data descriptor byte for byte, in the source's file order. Verifies each copied member's
  // CRC-32 on worker threads while the copy goes on; the first failing member in directory order is reported.
  // Calls progress(done, total) on the calling thread after each member (left-out ones count as done); progress
  // returning false stops with Kind::cancelled. May be called once.
  bool copy_members(std::string_view left_out, const Progress& progress, Failure& failure);

  bool add_stored(const NewMember& member, Failure& failure);

  // The central directory (the kept members' records in the source's directory order, every field kept and only
  // the offset rewritten, then the added members'), the ZIP64 end record and locator where zipfile writes them,
  // the end record and the source's comment. zipfile's thresholds hold: ZIP64 structures for more than 65,535
  // members or a directory offset or size past 2 GiB - 1 (its ZIP64_LIMIT), the same limit for the added member's
  // offset and size. A copied member's offset never grows (the members keep their file order and nothing is added
  // before them), so a record that held it in 32 bits can keep doing so.
  bool finish(Failure& failure);

 private:
  bool write(std::string_view bytes, Failure& failure);
  bool copy_from_source(std::uint64_t position, std::uint64_t size, Failure& failure);
  bool copy_run(const std::vector<std::size_t>& order, std::size_t from, std::size_t to, Failure& failure);
  bool write_directory(std::uint64_t& entries, Failure& failure);

  const Archive& source_;
  int out_fd_;
  std::uint64_t position_ = 0;
  std::unique_ptr<char[]> buffer_;          // the copy's one buffer, made on first use
  std::vector<std::uint64_t> new_offsets_;  // per source member; all ones for the left-out ones
  std::string added_records_;
  std::uint64_t added_count_ = 0;
};

}  // namespace archive
