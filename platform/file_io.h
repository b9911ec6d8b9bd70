// Reads and writes over file descriptors, whole: EINTR and short counts
// handled, 64-bit positions throughout, and each failure handed back as the
// system's error (call_result.h). On Windows (file_io_windows.cpp) they go to
// the descriptor's handle (ReadFile at an offset, WriteFile); the kernel's
// copy and early writeback are Linux's, and refused or skipped there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/call_result.h"

namespace platform {

// pread: up to `size` bytes at `position`, fewer only at the end of the
// file; the count read.
Made<std::size_t> read_at(int fd, void* buffer, std::size_t size, std::uint64_t position);
// write: all of `size` bytes at the descriptor's offset.
Done write_all(int fd, const void* buffer, std::size_t size);

// copy_file_range: has the kernel copy up to `size` bytes at `position` of
// `from` to `to`'s offset, which moves past them; the count, 0 at the end
// of `from`. Where the kernel cannot copy between the two (another file
// system, a device, an older kernel, Windows), is_refused_copy() is true of
// the error, and a loop of read_at and write_all does the same.
Made<std::size_t> copy_range(int from, std::uint64_t position, int to, std::size_t size);
bool is_refused_copy(int error_number);

// sync_file_range: starts writing the range back to the disk without
// waiting for it, so that a later fsync has less left to do. Best effort:
// where the system cannot, nothing happens.
void start_writeback(int fd, std::uint64_t position, std::uint64_t size);

// fdatasync of what `fd` holds so far, begun on a thread of its own, through
// a second open of the same file; returns at once. A disk behind a cache (a
// virtual machine's) pays its flush in proportion to what it was handed
// since the last one, however long ago: started as soon as the bulk of a
// file is written, it runs beside whatever comes before the closing fsync,
// which then has only the rest to flush. Best effort, as start_writeback is:
// its outcome is not looked at, since a write-back error is told to every
// open of the file, and so still to the closing fsync on `fd`.
void start_flush(int fd);

// fstat's st_size: how many bytes the file holds.
Made<std::uint64_t> file_size(int fd);

// close.
Done close_file(int fd);

// The absolute form of `path` (UTF-8), lexically normal: a relative path is
// taken from the current folder (getcwd).
Made<std::string> absolute_path(const std::string& path);

// stat: whether `path` (UTF-8; UTF-16 at the call on Windows) names
// anything that is there, a file, a folder or a device, links followed.
bool path_exists(const std::string& path);

}  // namespace platform
