// The job archive's native side: reading a ZIP archive's directory and members, and writing a new archive that
// carries the source's members over as stored, byte for byte, while their content is verified on worker threads.
//
// The library never takes the Python lock and never owns a file descriptor: the caller opens, flushes and closes.
// Every call reports its failure as a value (Status, Result); none throws, none ends the process.
//
// What is verified, per member:
//   - every member, by Archive::open before anything is written: its local header (signature, the name equal to
//     the directory's as zipfile reads each one, by its own UTF-8 flag, else as code page 437; same method; the CRC
//     when no data descriptor follows), its data and data descriptor inside the file, with every size and offset
//     added without wrapping, ending at or before the next member's local header (two records never share one)
//     or the central directory, a data descriptor whose CRC and sizes equal the directory's, and an archive
//     comment as long as its end record says;
//   and its content, while it is copied (Writer::copy_members) and when it is read (Archive::read), through fixed
//   buffers, CRC-32 and uncompressed size equal to the directory's (the copy's check stops as soon as the output
//   passes that size), for each method this build has a decoder for:
//   - stored (method 0): compressed size equal to uncompressed size;
//   - deflated (8, zlib): up to the end-of-stream marker within the compressed size;
//   - bzip2 (12, libbz2) and LZMA (14, liblzma; zipfile's framing: version, properties size, LZMA1 properties,
//     raw stream), where the build found those libraries;
//   - encrypted members (flag bit 0, or AES, method 99), Deflate64 (9), methods without a decoder in this build,
//     and LZMA members whose dictionary would pass 64 MiB: the structural checks above only. The copy carries them
//     over unchecked and says how many and why (CopyOutcome); read() refuses them with Kind::unsupported.
// And what the copy wrote, by Writer::check_written: the new archive read back with the same reader and compared
// with the source, record by record, and every copied member's data read back and compared (CRC-32) with the bytes
// the checks verified in the source, before the caller lets it replace anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archive {

// A member's name as its record stores it, and the flag that says how zipfile reads it: UTF-8, else code page 437.
struct MemberName {
  std::string bytes;
  bool utf8 = false;
};

// The outcome of a step: kind none when it succeeded. What a user reads is `before`, then the member's name when
// the failure is about one (rendered by the caller as zipfile prints it, e.g. 'notes.txt'), then `after`. The
// name is data, carried whole: no text of an archive's ever becomes part of a format.
struct [[nodiscard]] Failure {
  // unsupported: zipfile's NotImplementedError (a method without a decoder, flag bit 5 or 6); encrypted: its
  // RuntimeError for a member that needs a password; undecodable_name: its UnicodeDecodeError for a name flagged
  // UTF-8 that is not (`before` holds Python's words, `member` the bytes, which a strict UTF-8 decoder refuses
  // with those words). The others are its BadZipFile, but for io (OSError), cancelled and internal.
  enum class Kind {
    none,
    not_a_zip,
    damaged,
    bad_crc,
    too_large,
    unsupported,
    io,
    cancelled,
    internal,
    encrypted,
    undecodable_name
  };
  Kind kind = Kind::none;
  std::string before;
  std::optional<MemberName> member;
  std::string after;
  int error_number = 0;  // errno for io (ENOSPC for a full disk, ENOMEM ...)

  bool ok() const { return kind == Kind::none; }
  bool failed() const { return kind != Kind::none; }
};
using Status = Failure;

const char* kind_name(Failure::Kind kind);

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // `failure` has a kind other than none.
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return failure_.ok(); }
  const Failure& failure() const { return failure_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// Asked of a copy from any thread; the copy and its checks look at least once per buffer and stop.
class Cancellation {
 public:
  Cancellation() = default;
  // Cancelled by its own cancel(), and as soon as `outer` is.
  explicit Cancellation(const Cancellation* outer) : outer_(outer) {}
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const {
    return cancelled_.load(std::memory_order_relaxed) || (outer_ != nullptr && outer_->cancelled());
  }

 private:
  std::atomic<bool> cancelled_{false};
  const Cancellation* outer_ = nullptr;
};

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
  // Local header, data and data descriptor: the bytes that are copied as stored end here, inside the file.
  std::uint64_t stored_end = 0;
  std::uint16_t local_flags = 0;
  std::uint32_t local_header_size = 0;  // the fixed part, name and extra field
  std::uint32_t descriptor_size = 0;    // 0 without a data descriptor

  // Where the record lies inside the kept directory bytes, and where its ZIP64 offset field is (-1: the record
  // keeps the offset in its 32-bit field).
  std::size_t record_offset = 0;
  std::size_t record_size = 0;
  std::ptrdiff_t zip64_offset_field = -1;

  bool encrypted() const { return flags & 0x1; }
  bool utf8() const { return flags & 0x800; }
  // Either header saying so is enough: the bytes that follow the data are copied whenever one of them announces
  // a descriptor, and must then be one.
  bool has_descriptor() const { return (flags | local_flags) & 0x8; }
  MemberName failure_name() const { return {std::string(name), utf8()}; }
};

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

// Members a copy carried over without checking their content, counted per reason.
struct Unchecked {
  enum class Reason {
    encrypted,   // flag bit 0, or AES (method 99): nothing to check without the password
    method,      // no decoder for `method` in this build (Deflate64 is 9)
    dictionary,  // LZMA asking for a dictionary past what one check may take (64 MiB)
  };
  Reason reason = Reason::encrypted;
  std::uint16_t method = 0;  // the member's method (the one without a decoder, for Reason::method)
  std::size_t members = 0;
};

struct CopyOutcome {
  // One entry per reason (and per method for Reason::method), in the order first met; empty when every copied
  // member was checked.
  std::vector<Unchecked> unchecked;

  std::size_t unchecked_members() const;
};

// A member that add_stored writes as Python 3.11's zipfile.ZipFile(f, "w").writestr(name, data) does on Linux.
struct NewMember {
  std::string_view name;  // UTF-8; the UTF-8 flag is set only when it is not ASCII
  std::string_view data;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

// How a Writer copies the members' bytes.
struct WriterOptions {
  // true: the kernel copies them from file to file (copy_file_range; it shares the blocks where the file system
  // can, as XFS and Btrfs do, and a network file system copies on the server), and where it refuses, the loop does.
  // false: always the loop, through one buffer with reads and writes (to measure the one against the other). On
  // ext4 the loop measured about a tenth faster, copy and flush together: the kernel's copy leaves the flush more
  // to do (bench/archive, bench/conversion); on tmpfs the kernel's copy was the faster.
  bool kernel_copy = true;
};

// Writes a new archive sequentially to out_fd (not owned), which stands at offset 0 of an empty file. Offsets keep
// the source's convention: relative to the ZIP data when the source's were (Archive::concat()). What it has
// written is handed to the disk as it goes (sync_file_range), so that the caller's fsync finds little left to do.
class Writer {
 public:
  using Progress = std::function<void(std::size_t done, std::size_t total)>;

  Writer(const Archive& source, int out_fd, WriterOptions options = {});

  // The bytes before the first member, then every member whose name is not exactly `left_out`, as stored: local
  // header, data and data descriptor byte for byte, in the source's file order. Members that follow each other in
  // the file go out as one run of bytes, copied unchanged in slices of a few MiB. Verifies each copied member's
  // content on worker threads while the copy goes on (on the calling thread when none can be started); the first
  // failing member in directory order is reported, and the members that could not be checked are counted in the
  // outcome. Calls progress(done, total) on the calling thread after each slice with the members out by then, in
  // file order (left-out ones count as done). Fails with Kind::cancelled soon after `cancellation` is cancelled: it
  // looks before each slice, and the checks before each buffer. May be called once.
  Result<CopyOutcome> copy_members(std::string_view left_out, const Cancellation& cancellation,
                                   const Progress& progress = {});

  Status add_stored(const NewMember& member);

  // The central directory (the kept members' records in the source's directory order, every field kept and only
  // the offset rewritten, then the added members'), the ZIP64 end record and locator where zipfile writes them,
  // the end record and the source's comment. zipfile's thresholds hold: ZIP64 structures for more than 65,535
  // members or a directory offset or size past 2 GiB - 1 (its ZIP64_LIMIT), the same limit for the added member's
  // offset and size. A copied member's offset never grows (the members keep their file order and nothing is added
  // before them), so a record that held it in 32 bits can keep doing so.
  Status finish();

  // After finish: reads the new archive back from `written_fd` (the file this Writer wrote, open for reading) with
  // Archive::open and compares it with the source, record by record: each kept member's directory record (name
  // bytes, method, flags, sizes, CRC, extra field, comment; the offset where this Writer put it), its local header
  // with name and extra field byte for byte, its data descriptor's size, the order (kept members in the source's
  // directory order, then the added ones), each added member's headers, with its CRC computed again over the bytes
  // in the file, and the end records (member count, the archive's comment, nothing after it). Then every copied
  // member's data is read back, on as many threads as the copy's checks had, and its CRC-32 compared with that of
  // the very bytes the copy's checks verified in the source (so another writer's byte in the new file, or a change
  // of the source between its check and its copy, shows), and the bytes before the first member with the
  // source's. Any difference fails with Kind::damaged: "The new archive does not match the job archive: ...".
  // Fails with Kind::cancelled soon after `cancellation` (may be null) is cancelled: it looks once per buffer.
  Status check_written(int written_fd, const Cancellation* cancellation = nullptr) const;

 private:
  struct Added {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint64_t offset = 0;
  };

  // What zipfile writes for an added member: its local header, and its directory record.
  static std::string local_header(const Added& member);
  static std::string central_record(const Added& member);

  struct Copy;  // what one copy_members call works with (writer.cpp)

  Status write(std::string_view bytes);
  Status copy_bytes(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation);
  Status copy_through_buffer(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation);
  Status copy_by_kernel(std::uint64_t position, std::uint64_t size);
  Status copy_run(Copy& copy, std::size_t from, std::size_t to);
  void start_writeback();
  Result<CopyOutcome> copy_all(std::string_view left_out, const Cancellation& cancellation, const Progress& progress);
  Status write_directory(std::uint64_t& entries);
  Status write_end_records(std::uint64_t count, std::uint64_t directory_offset);
  Status check_kept(const Archive& written, const std::vector<std::size_t>& kept, std::size_t& next) const;
  Status check_data(const Archive& written, const std::vector<std::size_t>& kept,
                    const Cancellation* cancellation) const;
  Status check_added(const Archive& written, std::size_t& next) const;
  Status check_end(const Archive& written) const;

  const Archive& source_;
  int out_fd_;
  bool kernel_copy_;  // until the kernel refuses
  std::uint64_t position_ = 0;
  std::uint64_t written_back_ = 0;  // where the writeback started last ends
  std::unique_ptr<char[]> buffer_;  // the loop's one buffer, made on first use
  // The new offset of a member that was left out.
  static constexpr std::uint64_t not_copied = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> new_offsets_;  // per source member; not_copied for the left-out ones
  // Per source member: the CRC-32 of its data's bytes as the copy's checks read them from the source.
  std::vector<std::uint32_t> stored_crcs_;
  std::string added_records_;
  std::vector<Added> added_;
  std::uint64_t directory_offset_ = 0;  // where finish wrote the directory, as its records count offsets
};

}  // namespace archive
