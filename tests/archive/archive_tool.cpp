// The archive component from the command line, for the tests:
//   archive_tool copy IN OUT INFO [--left-out NAME] [--cancel-after N] [--name NEW]
//     copies every member of IN but NAME (default pcbj.info) into OUT, adds INFO's bytes as NEW (pcbj.info) and
//     flushes OUT to the disk;
//   archive_tool read IN NAME LIMIT
//     writes the last member named NAME to standard output.
// A failure prints one line "failure<TAB>kind<TAB>member<TAB>errno<TAB>message" and exits with status 1. Either
// command ends by printing "peak-rss-kib N" on standard error: the kernel's high-water mark of this program's
// resident memory (getrusage would also count what the process that started it had before the exec).
// On Windows it takes its arguments wide and opens paths wide, so that a path
// passes whole whatever the code page, and reports the peak working set.
#include <archive/archive.h>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Fixed so that two runs write the same bytes: 2024-05-17 12:34:56.
constexpr std::uint16_t test_dos_time = 12 << 11 | 34 << 5 | 56 / 2;
constexpr std::uint16_t test_dos_date = (2024 - 1980) << 9 | 5 << 5 | 17;

#ifdef _WIN32

std::wstring wide_of(const char* utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string utf8_of(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

int open_path(const char* path, int flags, int mode = 0) {
  return _wopen(wide_of(path).c_str(), flags | O_BINARY | O_NOINHERIT, mode);
}

int flush_to_disk(int fd) { return _commit(fd); }

void print_peak_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::fprintf(stderr, "peak-rss-kib %zu\n", counters.PeakWorkingSetSize / 1024);
  }
}

#else

int open_path(const char* path, int flags, int mode = 0) { return open(path, flags | O_CLOEXEC, mode); }

int flush_to_disk(int fd) { return fsync(fd); }

void print_peak_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::fprintf(stderr, "peak-rss-kib %ld\n", std::atol(line.c_str() + 6));
    }
  }
}

#endif

int report(const archive::Failure& failure) {
  std::printf("failure\t%s\t%td\t%d\t%s\n", archive::kind_name(failure.kind), failure.member, failure.error_number,
              failure.message.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: archive_tool copy IN OUT INFO [--left-out NAME] [--cancel-after N]\n"
               "       [--name NEW]\n"
               "       archive_tool read IN NAME LIMIT\n");
  return 2;
}

bool read_file(const char* path, std::string& out) {
  int fd = open_path(path, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  char chunk[1 << 16];
  int count;
  while ((count = static_cast<int>(read(fd, chunk, sizeof chunk))) > 0) {
    out.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  return count == 0;
}

int copy(int argc, char** argv) {
  std::string left_out = "pcbj.info";
  std::string name = "pcbj.info";
  long cancel_after = -1;
  for (int i = 5; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--left-out") == 0) {
      left_out = argv[i + 1];
    } else if (std::strcmp(argv[i], "--cancel-after") == 0) {
      cancel_after = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--name") == 0) {
      name = argv[i + 1];
    }
  }
  std::string info;
  if (!read_file(argv[4], info)) {
    return usage();
  }
  int in = open_path(argv[2], O_RDONLY);
  int out = open_path(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) {
    std::perror("open");
    return 2;
  }
  archive::Archive source;
  archive::Failure failure;
  auto progress = [&](std::size_t done, std::size_t) { return cancel_after < 0 || done <= std::size_t(cancel_after); };
  if (!archive::Archive::open(in, source, failure)) {
    return report(failure);
  }
  archive::Writer writer(source, out);
  bool good = writer.copy_members(left_out, progress, failure) &&
              writer.add_stored({name, info, test_dos_time, test_dos_date}, failure) && writer.finish(failure);
  if (good && flush_to_disk(out) != 0) {
    std::perror("fsync");
    return 2;
  }
  close(out);
  close(in);
  return good ? 0 : report(failure);
}

int read(char** argv) {
  int in = open_path(argv[2], O_RDONLY);
  if (in < 0) {
    std::perror("open");
    return 2;
  }
  archive::Archive source;
  archive::Failure failure;
  std::string content;
  if (!archive::Archive::open(in, source, failure)) {
    return report(failure);
  }
  const archive::Member* member = source.last_named(argv[3]);
  if (!member) {
    std::printf("missing\n");
    return 3;
  }
  if (!source.read(*member, std::strtoull(argv[4], nullptr, 10), content, failure)) {
    return report(failure);
  }
  std::fwrite(content.data(), 1, content.size(), stdout);
  return 0;
}

int run(int argc, char** argv) {
  int status = 0;
  if (argc >= 5 && std::strcmp(argv[1], "copy") == 0) {
    status = copy(argc, argv);
  } else if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
    status = read(argv);
  } else {
    return usage();
  }
  print_peak_memory();
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(utf8_of(wide_argv[i]));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // Members and report lines come out as they are, not in text mode.
  _setmode(_fileno(stdout), _O_BINARY);
  return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
