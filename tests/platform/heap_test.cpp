// The conversion's threads share the main heap once asked to: a thread that
// allocates while others do takes its memory from the break-grown heap, not
// from an arena mapped elsewhere of its own.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <barrier>
#include <unistd.h>
#endif

namespace {

TEST(SharedHeapArena, ThreadsThatAllocateAtOnceTakeFromTheMainHeap) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc keeps an arena per thread";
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
