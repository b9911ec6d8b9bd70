// Start-up cost: the loader's time for the program's constants blob, and the
// whole-process time of dove against the runtime's own interpreter importing
// what the launcher imports (the baseline) and against a plain embedding of
// the same runtime library. Goals: the blob decodes in under 100 us; dove
// costs at most 10 % more than the baseline process.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "constants/loader.h"
#include "constants/slots.h"

extern char** environ;

namespace {

std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_DecodeProgramBlob(benchmark::State& state) {
  static const std::vector<std::uint8_t> blob = read_file(DOVE_CONSTANTS_BLOB);
  PyObject* builtins = PyImport_ImportModule("builtins");
  PyObject* version_info = PySys_GetObject("version_info");
  static PyObject* global[constants::global_slot_count];
  static PyObject* module[constants::main_slot_count];
  for (auto _ : state) {
    // A fresh loader each time: verification and sharing tables included.
    constants::BlobLoader loader(blob, builtins, version_info);
    loader.load_section(global, "");
    loader.load_section(module, "__main__");
    loader.load_section(nullptr, ".bytecode");
    benchmark::DoNotOptimize(module[0]);
  }
}
BENCHMARK(BM_DecodeProgramBlob)->Unit(benchmark::kMicrosecond);

// Whole-process time of one run of `command`, in milliseconds; negative if
// the process could not start or failed.
double run_process_ms(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The processes take turns, so that a slow spell of the machine falls on
// all of them alike; medians keep single outliers out.
void BM_ProcessStartUp(benchmark::State& state) {
  const std::vector<std::vector<std::string>> commands = {
      {DOVE_EXECUTABLE},
      {DOVE_RUNTIME_EXECUTABLE, "-c", "import site, inspect, types"},
      {DOVE_PLAIN_EMBED},
  };
  std::vector<std::vector<double>> times(commands.size());
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::size_t which = (turn + i) % commands.size();
      double ms = run_process_ms(commands[which]);
      if (ms < 0) {
        state.SkipWithError("a process failed");
        return;
      }
      times[which].push_back(ms);
    }
    ++turn;
  }
  double dove = median(times[0]), baseline = median(times[1]), plain = median(times[2]);
  state.counters["dove_ms"] = dove;
  state.counters["baseline_ms"] = baseline;
  state.counters["plain_embed_ms"] = plain;
  state.counters["vs_baseline_pct"] = 100.0 * (dove / baseline - 1.0);
  state.counters["vs_plain_embed_pct"] = 100.0 * (dove / plain - 1.0);
}
BENCHMARK(BM_ProcessStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyConfig_SetString(&config, &config.home, L"" DOVE_RUNTIME_HOME);
  Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
