// Reading a job archive: its directory and every member's headers checked when it is opened, and a member's
// content read, decompressed and verified.
//
// The reader never takes the Python lock and never owns a file descriptor: the caller opens and closes.
//
// What is verified, per member:
//   - every member, by Archive::open before anything is written: its local header (signature, the name equal to
//     the directory's as zipfile reads each one, by its own UTF-8 flag, else as code page 437; same method; the CRC
//     when no data descriptor follows), its data and data descriptor inside the file, with every size and offset
//     added without wrapping, ending at or before the next member's local header (two records never share one)
//     or the central directory, a data descriptor whose CRC and sizes equal the directory's, and an archive
//     comment as long as its end record says;
//   and its content, while it is copied (writer.h) and when it is read (Archive::read), through fixed buffers,
//   CRC-32 and uncompressed size equal to the directory's, for each method this build has a decoder for:
//   - stored (method 0): compressed size equal to uncompressed size;
//   - deflated (8, zlib): up to the end-of-stream marker within the compressed size;
//   - bzip2 (12, libbz2) and LZMA (14, liblzma; zipfile's framing: version, properties size, LZMA1 properties,
//     raw stream), where the build found those libraries;
//   - encrypted members (flag bit 0, or AES, method 99), Deflate64 (9), methods without a decoder in this build,
//     and LZMA members whose dictionary would pass 64 MiB: the structural checks above only. The copy carries them
//     over unchecked and says how many and why; read() refuses them with Kind::unsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <archive/member.h>
#include <archive/types.h>

namespace archive {

// What the end record (and the ZIP64 end record, where there is one) says about the directory.
struct EndRecord {
  std::uint64_t location = 0;  // of the end record
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  bool zip64 = false;
  std::string comment;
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
  // members lie inside the file without overlapping. The directory is read in pieces of a MiB and parsed as they
  // come: a size it claims past what the file holds is refused before anything is read, and one the file holds but
  // its records do not fill is refused at the first bad record, so the work stays within the file's own bytes.
  // Names are decoded as zipfile decodes them (UTF-8 where flagged, else code page 437). Fails with not_a_zip,
  // damaged or undecodable_name.
  static Result<Archive> open(int fd);

  const std::vector<Member>& members() const { return members_; }
  // The last member whose name is exactly these bytes ("pcbj.info\0.bak" is not "pcbj.info"), or nullptr.
  const Member* last_named(std::string_view exact_name_bytes) const;
  // How many members zipfile lists under `name` (UTF-8), as its ZipInfo.filename: each name decoded by its own
  // flag and cut at its first NUL ("pcbj.info\0.bak" is "pcbj.info" there).
  std::size_t count_named(std::string_view name) const;

  // The member's content, decompressed, CRC and size verified. Refuses with too_large as soon as the output would
  // pass `limit` bytes, whatever the headers claim: a lying size field never makes it allocate or read more. What
  // zipfile cannot read either is refused in its order and words: flag bit 5 or 6 (unsupported), a password needed
  // (encrypted), a method without a decoder (unsupported). Fails with Kind::cancelled soon after `cancellation`
  // (may be null) is cancelled: it looks once per buffer.
  Result<std::string> read(const Member& member, std::size_t limit, const Cancellation* cancellation = nullptr) const;

  int fd() const { return fd_; }
  std::uint64_t file_size() const { return file_size_; }
  const EndRecord& end_record() const { return end_; }
  std::string_view comment() const { return end_.comment; }
  std::string_view directory_bytes() const { return {directory_.data(), directory_.size()}; }
  std::uint64_t directory_position() const { return directory_position_; }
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
  // A vector, not a string: its bytes stay where they are when the Archive moves, short or long.
  std::vector<char> directory_;
  EndRecord end_;
  std::vector<Member> members_;

  friend struct ArchiveReader;
};

}  // namespace archive
