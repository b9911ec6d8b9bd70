// Whole reads and writes over file descriptors: EINTR and short counts handled, errno kept for the caller. On
// Windows they go to the descriptor's handle (ReadFile at an offset, WriteFile), 64-bit positions throughout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive::file_io {

// Reads up to `size` bytes at `position`; fewer only at the end of the file. Returns the count, or -1 (errno set).
long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t position);
// Writes all of `size` bytes at the descriptor's offset. Returns 0, or -1 (errno set).
int write_all(int fd, const void* buffer, std::size_t size);

}  // namespace archive::file_io
