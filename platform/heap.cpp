#include "platform/heap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void share_one_heap_arena() {
#ifdef __GLIBC__
  static const bool shared = mallopt(M_ARENA_MAX, 1) == 1;
  static_cast<void>(shared);
#endif
}

}  // namespace platform
