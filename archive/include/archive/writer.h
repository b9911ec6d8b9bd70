// Writing a new archive that carries a job archive's members over as stored, byte for byte, while their content
// is verified on worker threads (reader.h says what is verified), and checking what was written.
//
// The writer never takes the Python lock and never owns a file descriptor: the caller opens, flushes and closes.
// What the copy wrote is checked by Writer::check_written: the new archive read back with the same reader and
// compared with the source, record by record, and every copied member's data read back and compared (CRC-32) with
// the bytes the checks verified in the source, before the caller lets it replace anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <archive/reader.h>
#include <archive/types.h>

namespace archive {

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
  // outcome. Calls progress(done, total) on the calling thread after each slice, and while it waits for the last
  // checks: the members' stored bytes (local header to the end of the data) that went out plus those the checks
  // verified, of twice their sum (left-out members count as done both ways). It reaches the total only once both
  // the copy and the checks are done. Fails with Kind::cancelled soon after `cancellation` is cancelled: it
  // looks before each slice, and the checks before each buffer. May be called once.
  Result<CopyOutcome> copy_members(std::string_view left_out, const Cancellation& cancellation,
                                   const Progress& progress = {});

  Result<void> add_stored(const NewMember& member);

  // The central directory (the kept members' records in the source's directory order, every field kept and only
  // the offset rewritten, then the added members'), the ZIP64 end record and locator where zipfile writes them,
  // the end record and the source's comment. zipfile's thresholds hold: ZIP64 structures for more than 65,535
  // members or a directory offset or size past 2 GiB - 1 (its ZIP64_LIMIT), the same limit for the added member's
  // offset and size. A copied member's offset never grows (the members keep their file order and nothing is added
  // before them), so a record that held it in 32 bits can keep doing so.
  Result<void> finish();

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
  Result<void> check_written(int written_fd, const Cancellation* cancellation = nullptr) const;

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

  Result<void> write(std::string_view bytes);
  Result<void> copy_bytes(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation);
  Result<void> copy_through_buffer(std::uint64_t position, std::uint64_t size, const Cancellation& cancellation);
  Result<void> copy_by_kernel(std::uint64_t position, std::uint64_t size);
  Result<void> copy_run(Copy& copy, std::size_t from, std::size_t to);
  void start_writeback();
  Result<CopyOutcome> copy_all(std::string_view left_out, const Cancellation& cancellation, const Progress& progress);
  Result<void> write_directory(std::uint64_t& entries);
  Result<void> write_end_records(std::uint64_t count, std::uint64_t directory_offset);
  Result<void> check_kept(const Archive& written, const std::vector<std::size_t>& kept, std::size_t& next) const;
  Result<void> check_data(const Archive& written, const std::vector<std::size_t>& kept,
                          const Cancellation* cancellation) const;
  Result<void> check_member_data(const Archive& written, const std::vector<std::size_t>& kept, std::size_t k,
                                 const Cancellation* cancellation) const;
  Result<void> check_group_data(const Archive& written, const std::vector<std::size_t>& kept, std::size_t from,
                                std::size_t to) const;
  Result<void> check_added(const Archive& written, std::size_t& next) const;
  Result<void> check_end(const Archive& written) const;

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
