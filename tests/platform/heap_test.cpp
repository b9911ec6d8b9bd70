// The conversion's threads share the main heap once asked to: a thread that
// allocates while others do takes its memory from the break-grown heap, not
// from an arena mapped elsewhere of its own.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

// A sanitizer's allocator takes the place of glibc's, arenas and all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DOVE_GLIBC_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DOVE_GLIBC_HEAP 0
#endif
#endif
#if !defined(DOVE_GLIBC_HEAP) && defined(__GLIBC__)
#define DOVE_GLIBC_HEAP 1
#elif !defined(DOVE_GLIBC_HEAP)
#define DOVE_GLIBC_HEAP 0
#endif

#if DOVE_GLIBC_HEAP
#include <barrier>
#include <unistd.h>
#endif

namespace {

TEST(SharedHeapArena, ThreadsThatAllocateAtOnceTakeFromTheMainHeap) {
#if !DOVE_GLIBC_HEAP
  GTEST_SKIP() << "only glibc's own allocator keeps an arena per thread";
#else
  platform::share_one_heap_arena();
  constexpr int threads = 4;
  std::vector<void*> blocks(threads);
  std::barrier all_started(threads);
  std::vector<std::thread> started;
  for (int t = 0; t < threads; ++t) {
    started.emplace_back([&blocks, &all_started, t] {
      all_started.arrive_and_wait();
      blocks[t] = std::malloc(4096);
      all_started.arrive_and_wait();
    });
  }
  for (std::thread& thread : started) {
    thread.join();
  }
  auto heap_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  for (void* block : blocks) {
    ASSERT_NE(block, nullptr);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(block), heap_end) << "a block from an arena of the thread's own";
    std::free(block);
  }
#endif
}

}  // namespace
