// Work that may wait while the window's thread has work of its own: a
// thread that yields the processor to the program's other threads where
// there are fewer cores than busy threads, and runs at full speed where
// there are enough.
#pragma once

namespace platform {

// For the calling thread, and on Linux the threads it starts from then on.
// Best effort: a system that refuses leaves the thread as it was, which only
// costs the window some smoothness.
void yield_to_other_threads();

}  // namespace platform
