#include "app/bench_marks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace app {

// A mark that cannot be written is left out: the benchmark reads a missing
// mark as a failed measurement, and the conversion must not fail for it.
void bench_mark(const char* name) {
  const char* path = std::getenv("DOVE_BENCH_MARKS");
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::FILE* marks = std::fopen(path, "a");
  if (marks == nullptr) {
    return;
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(marks, "%s\t%.9f\n", name, std::chrono::duration<double>(now).count());
  std::fclose(marks);
}

}  // namespace app
