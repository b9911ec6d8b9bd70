// A point in a long loop of native code where the runtime gets its turn, as
// the interpreter's own loops give it at every backward jump.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Runs pending calls and signal handlers if any are due, lets another thread
// take the global lock if one has asked for it, and raises an exception that
// was posted to this thread. 0, or -1 with an exception set.
int runtime_yield_point(void);

#ifdef __cplusplus
}
#endif
