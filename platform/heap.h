// The C library's heap as the conversion's threads share it.
#pragma once

namespace platform {

// mallopt(M_ARENA_MAX, 1): from now on the threads that allocate share one
// malloc arena. glibc gives each thread that allocates while others do an
// arena of its own, kept resident for the life of the process; the
// conversion's copy, checks and calls start about a dozen threads that each
// allocate a few buffers, and their arenas were a few MiB of the first
// conversion's peak. An arena made before the limit stays, so the process
// entry (entry.cpp) calls it before any thread starts. Elsewhere than glibc,
// nothing.
void share_one_heap_arena();

}  // namespace platform
