// Start-up cost. First the loader's time for the program's constants blob
// (goal: under 100 us). Then the whole-process time of dove, from the spawn to
// the end of a run whose window is shown and closed at once, against Debian's
// interpreter running the program's module text as a plain file (app/dove.py,
// with bench/startup/dove_additions.py standing in for what the program adds
// natively) with the same form module. Goal: dove's
// median is at most 0.90 of the plain file's. A missed goal is reported; a run
// that fails or hangs ends the benchmark with an error and that run's stderr.
//
// Options after the benchmark library's own: --runs=N (timed runs of each
// program, default 21), --timeout=S (seconds one run may take, default 60).
#include <Python.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36's header declares pidfd_open without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "constants/loader.h"
#include "constants/slots.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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

struct Options {
  int runs = 21;
  int timeout_ms = 60000;
};

// Returns false on an option it does not know or a value out of range.
bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      options.runs = std::atoi(arg.c_str() + 7);
    } else if (arg.rfind("--timeout=", 0) == 0) {
      options.timeout_ms = static_cast<int>(1000 * std::atof(arg.c_str() + 10));
    } else {
      std::fprintf(stderr, "startup_bench: unknown option %s\n", argv[i]);
      return false;
    }
  }
  if (options.runs < 1 || options.timeout_ms < 1) {
    std::fprintf(stderr, "startup_bench: --runs and --timeout must be positive\n");
    return false;
  }
  return true;
}

struct Program {
  const char* name;
  std::vector<std::string> command;
  std::vector<double> times_ms;
};

// A fresh folder under /tmp, removed with all it holds when the object goes.
// Its path is empty, and error() says why, if it could not be made.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/dove-startup-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_.assign(errno, std::generic_category());
    } else {
      path_ = pattern;
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      fs::remove_all(path_, ignored);
    }
  }

  const fs::path& path() const { return path_; }
  std::error_code error() const { return error_; }

 private:
  fs::path path_;
  std::error_code error_;
};

// Both programs share one folder: dove finds the form module and the
// bootstrap beside its executable, the plain file beside the script.
std::error_code install_programs(const fs::path& folder) {
  const fs::path startup = DOVE_STARTUP_SOURCE_DIR;
  const std::pair<fs::path, const char*> files[] = {
      {DOVE_EXECUTABLE, "dove"},
      {DOVE_FORM_MODULE, "dove_real_form.py"},
      {startup / "closing_form.py", "UI_Main.py"},
      {DOVE_BOOTSTRAP_MODULE, "pywin32_bootstrap.py"},
      {DOVE_MODULE_SOURCE_PATH, "dove.py"},
      {startup / "dove_additions.py", "dove_additions.py"},
  };
  std::error_code error;
  for (const auto& [source, name] : files) {
    if (!fs::copy_file(source, folder / name, error)) {
      return error;
    }
  }
  // Qt wants a private runtime folder; one of our own keeps it quiet.
  if (fs::create_directory(folder / "runtime", error)) {
    fs::permissions(folder / "runtime", fs::perms::owner_all, error);
  }
  return error;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child runs in the folder, in a process group of its own (so that a
// timeout takes down whatever it started), with stderr kept in a file.
int spawn_in(const fs::path& folder, const Program& program, const fs::path& stderr_path, pid_t& pid) {
  std::vector<char*> argv;
  for (const auto& part : program.command) {
    argv.push_back(const_cast<char*>(part.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// Waits for the child at most `timeout_ms`; on a timeout kills its group.
// Returns the wait status, or -1 after a timeout.
int wait_with_timeout(pid_t pid, int timeout_ms) {
  int status = 0;
  int pidfd = pidfd_open(pid, 0);
  struct pollfd ready = {pidfd, POLLIN, 0};
  bool done = pidfd >= 0 && poll(&ready, 1, timeout_ms) > 0;
  if (pidfd >= 0) {
    close(pidfd);
  }
  if (!done) {
    kill(-pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  return done ? status : -1;
}

std::string describe_status(int status, int timeout_ms) {
  if (status < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %g s and was killed", timeout_ms / 1000.0);
    return text;
  }
  if (WIFSIGNALED(status)) {
    return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// One run of `program`: its whole-process time in milliseconds, or -1 with
// `failure` saying what went wrong, the run's stderr included.
double run_once(const fs::path& folder, const Program& program, int timeout_ms, std::string& failure) {
  const fs::path stderr_path = folder / (std::string("stderr-") + program.name + ".txt");
  pid_t pid = 0;
  auto start = std::chrono::steady_clock::now();
  int error = spawn_in(folder, program, stderr_path, pid);
  if (error != 0) {
    failure = std::string("could not be started: ") + std::strerror(error);
    return -1;
  }
  int status = wait_with_timeout(pid, timeout_ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failure = describe_status(status, timeout_ms) + "; its stderr:\n" + read_text(stderr_path);
    return -1;
  }
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// One untimed run of each first fills the bytecode caches and the page
// cache; then the programs take turns, each going first every other round,
// so that a slow spell of the machine falls on both alike.
bool run_interleaved(const fs::path& folder, std::vector<Program>& programs, const Options& options) {
  for (int round = -1; round < options.runs; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      Program& program = programs[(i + static_cast<std::size_t>(round + 1)) % programs.size()];
      std::string failure;
      double ms = run_once(folder, program, options.timeout_ms, failure);
      if (ms < 0) {
        std::fprintf(stderr, "startup_bench: a run of %s failed: %s\n", program.name, failure.c_str());
        return false;
      }
      if (round >= 0) {
        program.times_ms.push_back(ms);
      }
    }
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_comparison(const std::vector<Program>& programs) {
  std::printf("\nStart-up to a shown window closed at once, offscreen, %zu interleaved runs each:\n",
              programs[0].times_ms.size());
  std::printf("  %-44s %10s %10s %10s\n", "program", "median ms", "min ms", "max ms");
  for (const Program& program : programs) {
    auto [low, high] = std::minmax_element(program.times_ms.begin(), program.times_ms.end());
    std::printf("  %-44s %10.1f %10.1f %10.1f\n", program.name, median(program.times_ms), *low, *high);
  }
  double ratio = median(programs[0].times_ms) / median(programs[1].times_ms);
  std::printf("  ratio dove / python3.11 (medians): %.3f   goal: <= 0.90   %s\n", ratio,
              ratio <= 0.90 ? "met" : "MISSED");
}

int compare_start_up(const Options& options) {
  std::vector<Program> programs = {
      {"dove", {"./dove"}, {}},
      {"python3.11 dove.py", {DOVE_RUNTIME_EXECUTABLE, "dove.py"}, {}},
  };
  TemporaryFolder folder;
  std::error_code error = folder.error() ? folder.error() : install_programs(folder.path());
  if (error) {
    std::fprintf(stderr, "startup_bench: preparing the folder %s: %s\n", folder.path().c_str(),
                 error.message().c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", (folder.path() / "runtime").c_str(), 1);
  if (!run_interleaved(folder.path(), programs, options)) {
    return 1;
  }
  print_comparison(programs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  PyConfig_SetString(&config, &config.home, L"" DOVE_RUNTIME_HOME);
  Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  benchmark::Initialize(&argc, argv);
  Options options;
  if (!parse_options(argc, argv, options)) {
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return compare_start_up(options);
}
