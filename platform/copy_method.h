// Which way of copying a file's bytes suits the file system it is on.
#pragma once

namespace platform {

// Whether the kernel's own copy between files (copy_file_range) is the way to
// copy into the file system that holds `fd`. Not on ext2/3/4, where the
// kernel copies page by page and leaves its flush more to do than a copy
// through a buffer does: there the whole rewrite, flush included, measured
// about a tenth faster through the buffer (bench/archive, bench/conversion).
// Elsewhere it shares the blocks (XFS, Btrfs), copies on the server (NFS,
// SMB) or measured the faster (tmpfs). True where it cannot be told.
bool kernel_copy_suits(int fd);

}  // namespace platform
