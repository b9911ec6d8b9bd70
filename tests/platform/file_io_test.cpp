// The reads and writes over a descriptor (platform/file_io.h), on a
// file with bytes past 4 GiB: where a position cut to 32 bits, or split wrong
// into the two halves of an OVERLAPPED offset, would read the wrong bytes.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using platform::read_at;
using platform::write_all;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

#ifdef _WIN32
int open_file(const std::filesystem::path& path) {
  return _wopen(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_BINARY, 0600);
}

// NTFS would otherwise write gigabytes of zeros before the marker.
void make_sparse(int fd) {
  DWORD returned = 0;
  DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
}

bool move_to(int fd, std::uint64_t position) { return _lseeki64(fd, static_cast<__int64>(position), SEEK_SET) >= 0; }
#else
int open_file(const std::filesystem::path& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }

void make_sparse(int) {}

bool move_to(int fd, std::uint64_t position) { return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0; }
#endif

// A file of `marker` written at 4 GiB + 5 after a hole, and a few bytes at the
// start; it takes no room on the disk.
class PastFourGiB : public testing::Test {
 protected:
  static constexpr std::uint64_t marker_at = four_gib + 5;
  static constexpr char marker[] = "past four GiB";
  static constexpr std::uint64_t file_size = marker_at + sizeof marker - 1;

  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("file-io-test-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + ".bin");
    fd_ = open_file(path_);
    ASSERT_GE(fd_, 0) << path_;
    make_sparse(fd_);
    ASSERT_TRUE(write_all(fd_, "start", 5).ok());
    ASSERT_TRUE(move_to(fd_, marker_at));
    ASSERT_TRUE(write_all(fd_, marker, sizeof marker - 1).ok());
  }

  void TearDown() override {
    if (fd_ >= 0) {
      close(fd_);
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(PastFourGiB, ReadsAtEveryPosition) {
  struct Case {
    const char* label;
    std::uint64_t position;
    std::size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"the start", 0, 5, "start"},
      {"across 4 GiB, from the hole", four_gib - 2, 9, std::string(7, '\0') + "pa"},
      {"past 4 GiB", marker_at, sizeof marker - 1, marker},
      {"up to the end and past it", marker_at + 5, 100, "four GiB"},
      {"at the end", file_size, 10, ""},
      {"past the end", file_size + four_gib, 10, ""},
      {"what lies 4 GiB above the start", four_gib, 5, std::string(5, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string got(c.size, 'x');
    platform::Made<std::size_t> count = read_at(fd_, got.data(), got.size(), c.position);
    ASSERT_TRUE(count.ok());
    ASSERT_EQ(count.value(), c.expected.size());
    got.resize(count.value());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(FileIo, ReportsAClosedDescriptor) {
  char byte = 0;
  platform::Made<std::size_t> read = read_at(4000, &byte, 1, 0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), EBADF);
  platform::Done written = write_all(4000, &byte, 1);
  ASSERT_TRUE(written.failed());
  EXPECT_EQ(written.error(), EBADF);
}

}  // namespace
