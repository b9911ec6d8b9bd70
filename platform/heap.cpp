#include "platform/heap.h"

// Any header of the C library defines __GLIBC__; without one it is not yet
// known here, and the call below would be left out unseen.
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void share_one_heap_arena() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace platform
