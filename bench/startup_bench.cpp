// Start-up cost: the loader's time for the program's constants blob, and the
// whole-process time of dove against the bare runtime importing what the
// launcher imports. Goals: the blob decodes in under 100 us; dove costs at
// most 10 % more than the baseline process.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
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

void spawn_and_wait(benchmark::State& state, std::vector<std::string> command) {
  std::vector<char*> argv;
  for (auto& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the process");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the process failed");
      return;
    }
  }
}

void BM_DoveProcess(benchmark::State& state) { spawn_and_wait(state, {DOVE_EXECUTABLE}); }
void BM_RuntimeBaselineProcess(benchmark::State& state) {
  spawn_and_wait(state, {DOVE_RUNTIME_EXECUTABLE, "-c", "import site, inspect, types"});
}
BENCHMARK(BM_DoveProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RuntimeBaselineProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints the comparison with the baseline after the usual table.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      if (name.starts_with("BM_DoveProcess")) dove_ = run.GetAdjustedRealTime();
      if (name.starts_with("BM_RuntimeBaselineProcess")) baseline_ = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (dove_ > 0 && baseline_ > 0) {
      std::printf("dove process vs runtime baseline: %+.1f %%\n", 100.0 * (dove_ / baseline_ - 1.0));
    }
  }

 private:
  double dove_ = 0;
  double baseline_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyConfig_SetString(&config, &config.home, L"" DOVE_RUNTIME_HOME);
  Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
