// Whole reads and writes over file descriptors: EINTR and short counts handled, errno kept for the caller. On
// Windows they go to the descriptor's handle (ReadFile at an offset, WriteFile), 64-bit positions throughout; the
// kernel's copy and early writeback are Linux's, and refused there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive::file_io {

// Reads up to `size` bytes at `position`; fewer only at the end of the file. Returns the count, or -1 (errno set).
long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t position);
// Writes all of `size` bytes at the descriptor's offset. Returns 0, or -1 (errno set).
int write_all(int fd, const void* buffer, std::size_t size);

// Has the kernel copy up to `size` bytes at `position` of `from` to `to`'s offset, which moves past them
// (copy_file_range). Returns the count, 0 at the end of `from`, or -1 (errno set). Where the kernel cannot copy
// between the two (another file system, a device, an older kernel, Windows), is_refused_copy(errno) is true and a
// loop of read_at and write_all does the same.
long long copy_range(int from, std::uint64_t position, int to, std::size_t size);
bool is_refused_copy(int error_number);

// Starts writing the range back to the disk without waiting for it (sync_file_range), so that a later fsync has
// less left to do. Best effort: where the system cannot, nothing happens.
void start_writeback(int fd, std::uint64_t position, std::uint64_t size);

}  // namespace archive::file_io
