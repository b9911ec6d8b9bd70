// The archive component's whole job flow on one input, as a libFuzzer target: the input opened as a job archive,
// its description read, every other member copied into a new archive while the workers verify them, a new
// description added, and the new archive opened and read back.
//
// A refusal is an expected outcome. What must never happen, besides a crash or a sanitizer report: a refusal that
// says nothing, an accepted member lying outside its file, or a copy that succeeded while the new archive is not
// the source's kept members, byte for byte and record for record, followed by the new description.
#include <archive/writer.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view description_name = "pcbj.info";
constexpr std::size_t description_limit = 1 << 20;
// The verifier inflates each member up to the size its record claims, and one small input can claim gigabytes.
// Inputs claiming more than this in all are left at the open, so that every input stays quick to run.
constexpr std::uint64_t inflate_budget = 64 << 20;
// Fixed so that a crash replays to the same bytes: 2024-05-17 12:34:56.
constexpr std::uint16_t dos_time = 12 << 11 | 34 << 5 | 56 / 2;
constexpr std::uint16_t dos_date = (2024 - 1980) << 9 | 5 << 5 | 17;

// An abort, so that libFuzzer keeps the input that broke the rule.
[[noreturn]] void broken(const char* rule) {
  std::fprintf(stderr, "broken: %s\n", rule);
  std::abort();
}

void require(bool holds, const char* rule) {
  if (!holds) {
    broken(rule);
  }
}

// An anonymous file in memory, closed on every way out: the component reads and writes descriptors only.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("archive_fuzz", MFD_CLOEXEC)) { require(fd_ >= 0, "memfd_create works"); }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }

  void write_all(const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      ssize_t wrote = write(fd_, data + done, size - done);
      require(wrote > 0, "the input fits in memory");
      done += static_cast<std::size_t>(wrote);
    }
  }

  std::uint64_t size() const {
    struct stat info;
    require(fstat(fd_, &info) == 0, "fstat works");
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::string bytes(std::uint64_t position, std::uint64_t count) const {
    std::string out(static_cast<std::size_t>(count), '\0');
    ssize_t got = pread(fd_, out.data(), out.size(), static_cast<off_t>(position));
    require(got == static_cast<ssize_t>(out.size()), "a checked range reads whole");
    return out;
  }

 private:
  int fd_;
};

void require_refusal(const archive::Failure& failure) {
  require(!failure.before.empty(), "a refusal has a message");
}

// A refusal about a member names one of the archive's, by its name bytes.
void require_refusal(const archive::Failure& failure, const archive::Archive& archive) {
  require_refusal(failure);
  if (failure.member) {
    bool named = std::any_of(archive.members().begin(), archive.members().end(),
                             [&](const archive::Member& member) { return member.name == failure.member->bytes; });
    require(named, "a refusal names a member of the archive");
  }
}

// What Archive::open promises of every member it accepts: its stored bytes lie inside the file, and none reaches
// into the next member in the file.
void require_members_inside(const archive::Archive& archive, std::uint64_t file_size) {
  std::vector<const archive::Member*> order;
  for (const archive::Member& member : archive.members()) {
    require(member.header_position <= member.data_position, "a member's data follows its header");
    require(member.data_position <= file_size && member.compressed_size <= file_size - member.data_position,
            "a member's data lies inside the file");
    require(member.descriptor_size <= file_size - member.data_position - member.compressed_size,
            "a member's data descriptor lies inside the file");
    order.push_back(&member);
  }
  std::stable_sort(order.begin(), order.end(), [](const archive::Member* a, const archive::Member* b) {
    return a->header_position < b->header_position;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    require(order[k - 1]->stored_end <= order[k]->header_position, "members do not overlap");
  }
}

bool open_archive(const MemoryFile& file, archive::Archive& archive) {
  archive::Result<archive::Archive> opened = archive::Archive::open(file.fd());
  if (!opened.ok()) {
    require_refusal(opened.failure());
    return false;
  }
  archive = std::move(opened.value());
  require_members_inside(archive, file.size());
  return true;
}

bool within_budget(const archive::Archive& archive) {
  std::uint64_t claimed = 0;
  for (const archive::Member& member : archive.members()) {
    if (__builtin_add_overflow(claimed, member.uncompressed_size, &claimed)) {
      return false;
    }
  }
  return claimed <= inflate_budget;
}

// The description as the conversion reads it; a text of its own when it cannot be read, so the copy still runs.
std::string read_description(const archive::Archive& source) {
  std::string text = R"({"Converted": true})";
  const archive::Member* member = source.last_named(description_name);
  if (member) {
    archive::Result<std::string> read = source.read(*member, description_limit);
    if (read.ok()) {
      text = std::move(read.value());
    } else {
      require_refusal(read.failure(), source);
      text = R"({"Unreadable": true})";
    }
  }
  return text;
}

// The copy as the rewrite makes it, the check of what was written included: a copy that passes it must be
// faithful, which require_faithful_copy then holds it to.
bool write_copy(const archive::Archive& source, int out_fd, std::string_view description) {
  archive::Writer writer(source, out_fd);
  archive::Cancellation cancellation;
  // Bytes copied and checked of one whole that does not change: never back, never past it.
  std::size_t reported = 0;
  std::optional<std::size_t> whole;
  auto progress = [&](std::size_t done, std::size_t total) {
    require(!whole || total == *whole, "progress counts of one whole");
    require(done >= reported && done <= total, "progress counts forward, up to the whole");
    whole = total;
    reported = done;
  };
  archive::Result<archive::CopyOutcome> copied = writer.copy_members(description_name, cancellation, progress);
  archive::Result<void> status = copied.ok() ? archive::Result<void>{} : copied.failure();
  if (status.ok()) {
    status = writer.add_stored({description_name, description, dos_time, dos_date});
  }
  if (status.ok()) {
    status = writer.finish();
  }
  if (status.ok()) {
    status = writer.check_written(out_fd);
  }
  if (status.failed()) {
    require_refusal(status.failure(), source);
    return false;
  }
  require(whole ? reported == *whole : source.members().empty(), "a finished copy reported the whole");
  return true;
}

// The record as the directory holds it, with its offset field zeroed: the one field the copy rewrites.
std::string record_without_offset(const archive::Archive& archive, const archive::Member& member) {
  std::string record(archive.directory_bytes().substr(member.record_offset, member.record_size));
  std::size_t field = member.zip64_offset_field >= 0 ? static_cast<std::size_t>(member.zip64_offset_field) : 42;
  std::size_t width = member.zip64_offset_field >= 0 ? 8 : 4;
  require(field + width <= record.size(), "the offset field lies inside its record");
  std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(field), width, '\0');
  return record;
}

std::string stored_bytes(const MemoryFile& file, const archive::Member& member) {
  return file.bytes(member.header_position, member.stored_end - member.header_position);
}

void require_same_member(const archive::Archive& source, const MemoryFile& source_file, const archive::Member& old,
                         const archive::Archive& copy, const MemoryFile& copy_file, const archive::Member& kept) {
  require(record_without_offset(copy, kept) == record_without_offset(source, old),
          "a kept record is the source's but for its offset");
  require(stored_bytes(copy_file, kept) == stored_bytes(source_file, old),
          "a kept member's header, data and descriptor are the source's");
}

void require_faithful_copy(const archive::Archive& source, const MemoryFile& source_file, const archive::Archive& copy,
                           const MemoryFile& copy_file, std::string_view description) {
  const std::vector<archive::Member>& members = copy.members();
  std::size_t next = 0;
  for (const archive::Member& old : source.members()) {
    if (old.name == description_name) {
      continue;
    }
    require(next < members.size(), "every kept member is in the copy");
    require_same_member(source, source_file, old, copy, copy_file, members[next++]);
  }
  require(members.size() == next + 1, "the copy holds the kept members and the new description");
  require(members.back().name == description_name, "the new description comes last");
  require(copy_file.bytes(0, copy.prefix_size()) == source_file.bytes(0, source.prefix_size()),
          "the bytes before the first member are kept");
  require(copy.comment() == source.comment(), "the archive comment is kept");
  require(copy.concat() == source.concat(), "the offsets keep the source's convention");
  archive::Result<std::string> text = copy.read(members.back(), description_limit);
  require(text.ok() && text.value() == description, "the new description reads back as written");
}

// A member the copy verified reads back; one it could not check is refused for that reason alone.
void read_back(const archive::Archive& copy) {
  for (const archive::Member& member : copy.members()) {
    archive::Result<std::string> content = copy.read(member, inflate_budget);
    if (!content.ok()) {
      archive::Failure::Kind kind = content.failure().kind;
      require(kind == archive::Failure::Kind::unsupported || kind == archive::Failure::Kind::encrypted,
              "a verified member reads back");
    }
  }
}

void run_job(const std::uint8_t* data, std::size_t size) {
  MemoryFile source_file;
  source_file.write_all(data, size);
  archive::Archive source;
  if (!open_archive(source_file, source) || !within_budget(source)) {
    return;
  }
  std::string description = read_description(source);
  MemoryFile copy_file;
  if (!write_copy(source, copy_file.fd(), description)) {
    return;
  }
  archive::Archive copy;
  require(open_archive(copy_file, copy), "the written archive opens");
  require_faithful_copy(source, source_file, copy, copy_file, description);
  read_back(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_job(data, size);
  return 0;
}
