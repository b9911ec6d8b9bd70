// Times the archive component's rewrite of a job archive against a plain file copy, both flushed to the disk:
//   archive_bench time ARCHIVE FOLDER [RUNS]   medians of interleaved runs, each writing a new file in FOLDER, and
//                                              of the check of what was written, after a flushed rewrite
//   archive_bench memory ARCHIVE FOLDER        one rewrite, then this process's peak RSS
//   archive_bench cancel ARCHIVE FOLDER        a copy cancelled 300 ms in: how long it takes to stop
#include <archive/writer.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

// What shutil.copyfile does on Linux (sendfile until the end), then os.fsync.
void plain_copy(const char* from, const std::string& to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    die("open");
  }
  struct stat info;
  fstat(in, &info);
  off_t offset = 0;
  while (offset < info.st_size) {
    if (sendfile(out, in, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0) {
      die("sendfile");
    }
  }
  if (fsync(out) != 0) {
    die("fsync");
  }
  close(out);
  close(in);
}

template <typename Step>
double seconds(Step step) {
  auto start = Clock::now();
  step();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const archive::Failure& failure) {
  std::fprintf(stderr, "%s: %s%s%s\n", archive::kind_name(failure.kind), failure.before.c_str(),
               failure.member ? failure.member->bytes.c_str() : "", failure.after.c_str());
  std::exit(1);
}

template <typename T>
T& value(archive::Result<T>& result) {
  if (!result.ok()) {
    fail(result.failure());
  }
  return result.value();
}

void check(const archive::Result<void>& status) {
  if (status.failed()) {
    fail(status.failure());
  }
}

// The component's part of a conversion: read pcbj.info, copy the rest, add the new description, flush; then, when
// `checked` is given, the check of what was written, its time there.
void rewrite(const char* from, const std::string& to, bool flush, double* checked = nullptr) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    die("open");
  }
  archive::Result<archive::Archive> opened = archive::Archive::open(in);
  archive::Archive& source = value(opened);
  std::string info;
  if (const archive::Member* member = source.last_named("pcbj.info")) {
    archive::Result<std::string> read = source.read(*member, 64 << 20);
    info = std::move(value(read));
  }
  archive::Writer writer(source, out);
  archive::Cancellation cancellation;
  archive::Result<archive::CopyOutcome> copied = writer.copy_members("pcbj.info", cancellation);
  value(copied);
  check(writer.add_stored({"pcbj.info", info, 0, 0x21}));
  check(writer.finish());
  if (flush && fsync(out) != 0) {
    die("fsync");
  }
  if (checked) {
    *checked = seconds([&] { check(writer.check_written(out)); });
  }
  close(out);
  close(in);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int time_runs(const char* archive, const std::string& folder, int runs) {
  std::string target = folder + "/bench-out.zip";
  std::vector<double> copies, rewrites, unflushed, checks;
  for (int i = 0; i < runs; ++i) {
    unlink(target.c_str());
    copies.push_back(seconds([&] { plain_copy(archive, target); }));
    unlink(target.c_str());
    rewrites.push_back(seconds([&] { rewrite(archive, target, true); }));
    unlink(target.c_str());
    unflushed.push_back(seconds([&] { rewrite(archive, target, false); }));
    unlink(target.c_str());
    double checked = 0;
    rewrite(archive, target, true, &checked);
    checks.push_back(checked);
  }
  unlink(target.c_str());
  double copy = median(copies), full = median(rewrites), check = median(checks);
  std::printf("copyfile + fsync:        %8.1f ms\n", copy * 1e3);
  std::printf("component + fsync:       %8.1f ms  (%.2f x copyfile + fsync)\n", full * 1e3, full / copy);
  std::printf("component without fsync: %8.1f ms\n", median(unflushed) * 1e3);
  std::printf("check of what was written: %6.1f ms  (%.1f %% of component + fsync)\n", check * 1e3, 100 * check / full);
  return 0;
}

// The kernel's high-water mark of this program's resident memory. Not getrusage's ru_maxrss: that one keeps the
// peak of the process that forked this one before it started this program (a Python driver's, for instance).
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

// How long a copy takes to stop once cancelled while a worker checks a member that takes seconds to inflate.
int cancel_latency(const char* archive, const std::string& folder, double after) {
  std::string target = folder + "/bench-out.zip";
  int in = open(archive, O_RDONLY | O_CLOEXEC);
  int out = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    die("open");
  }
  archive::Result<archive::Archive> opened = archive::Archive::open(in);
  archive::Writer writer(value(opened), out);
  archive::Cancellation cancellation;
  Clock::time_point cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    cancelled = Clock::now();
    cancellation.cancel();
  });
  archive::Result<archive::CopyOutcome> copied = writer.copy_members("pcbj.info", cancellation);
  Clock::time_point stopped = Clock::now();
  canceller.join();
  close(out);
  close(in);
  unlink(target.c_str());
  if (copied.ok() || copied.failure().kind != archive::Failure::Kind::cancelled) {
    std::fprintf(stderr, "the copy was not cancelled: it ended before the cancel\n");
    return 1;
  }
  std::printf("stopped %.1f ms after the cancel (cancelled %.0f ms into the copy)\n",
              std::chrono::duration<double>(stopped - cancelled).count() * 1e3, after * 1e3);
  return 0;
}

int peak_memory(const char* archive, const std::string& folder) {
  std::string target = folder + "/bench-out.zip";
  double took = seconds([&] { rewrite(archive, target, false); });
  unlink(target.c_str());
  std::printf("peak RSS %ld KiB (rewrite took %.2f s)\n", peak_resident_kib(), took);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "time") == 0) {
    return time_runs(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 11);
  }
  if (argc == 4 && std::strcmp(argv[1], "memory") == 0) {
    return peak_memory(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "cancel") == 0) {
    return cancel_latency(argv[2], argv[3], 0.3);
  }
  std::fprintf(stderr,
               "usage: archive_bench time ARCHIVE FOLDER [RUNS] | memory ARCHIVE FOLDER | cancel ARCHIVE FOLDER\n");
  return 2;
}
