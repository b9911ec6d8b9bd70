// Sums of sizes, offsets and counts read from an archive. A record may hold any value, so a sum that passes 2^64 is
// a record that does not fit in the file, never a small position that happens to look right.
#pragma once

#include <cstdint>

namespace archive::checked {

// a + b into `sum`; false when it would pass 2^64 - 1 (`sum` is then meaningless).
[[nodiscard]] inline bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
  return !__builtin_add_overflow(a, b, &sum);
}

}  // namespace archive::checked
