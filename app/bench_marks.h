// Moments of a conversion for the conversion benchmark, which cannot time the
// native steps by name from the runtime: with DOVE_BENCH_MARKS naming a
// file, each mark appends "name<TAB>seconds" to it, on the steady clock that
// the runtime's time.perf_counter reads. Without it a mark costs one getenv.
#pragma once

namespace app {

void bench_mark(const char* name);

}  // namespace app
