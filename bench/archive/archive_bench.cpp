// Times the archive component's rewrite of a job archive against a plain file copy, both flushed to the disk:
//   archive_bench time ARCHIVE FOLDER [RUNS]   medians of interleaved runs, each writing a new file in FOLDER
//   archive_bench memory ARCHIVE FOLDER        one rewrite, then this process's peak RSS
#include <archive/archive.h>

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

// The component's part of a conversion: read pcbj.info, copy the rest, add the new description, flush.
void rewrite(const char* from, const std::string& to, bool flush) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) {
    die("open");
  }
  archive::Archive source;
  archive::Failure failure;
  std::string info;
  if (!archive::Archive::open(in, source, failure)) {
    goto error;
  }
  if (const archive::Member* member = source.last_named("pcbj.info")) {
    if (!source.read(*member, 64 << 20, info, failure)) {
      goto error;
    }
  }
  {
    archive::Writer writer(source, out);
    if (!writer.copy_members("pcbj.info", {}, failure) || !writer.add_stored({"pcbj.info", info, 0, 0x21}, failure) ||
        !writer.finish(failure)) {
      goto error;
    }
  }
  if (flush && fsync(out) != 0) {
    die("fsync");
  }
  close(out);
  close(in);
  return;
error:
  std::fprintf(stderr, "%s: %s (member %td)\n", archive::kind_name(failure.kind), failure.message.c_str(),
               failure.member);
  std::exit(1);
}

template <typename Step>
double seconds(Step step) {
  auto start = Clock::now();
  step();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int time_runs(const char* archive, const std::string& folder, int runs) {
  std::string target = folder + "/bench-out.zip";
  std::vector<double> copies, rewrites, unflushed;
  for (int i = 0; i < runs; ++i) {
    unlink(target.c_str());
    copies.push_back(seconds([&] { plain_copy(archive, target); }));
    unlink(target.c_str());
    rewrites.push_back(seconds([&] { rewrite(archive, target, true); }));
    unlink(target.c_str());
    unflushed.push_back(seconds([&] { rewrite(archive, target, false); }));
  }
  unlink(target.c_str());
  double copy = median(copies), full = median(rewrites);
  std::printf("copyfile + fsync:        %8.1f ms\n", copy * 1e3);
  std::printf("component + fsync:       %8.1f ms  (%.2f x copyfile + fsync)\n", full * 1e3, full / copy);
  std::printf("component without fsync: %8.1f ms\n", median(unflushed) * 1e3);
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
  std::fprintf(stderr, "usage: archive_bench time ARCHIVE FOLDER [RUNS] | memory ARCHIVE FOLDER\n");
  return 2;
}
