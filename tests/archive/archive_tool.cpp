// The archive component from the command line, for the tests:
//   archive_tool copy IN OUT INFO [--left-out NAME] [--cancel-after N] [--name NEW] [--patch-written AT=HEX]
//                                 [--copy-method kernel|loop] [--cancel-check 1]
//     copies every member of IN but NAME (default pcbj.info) into OUT, adds INFO's bytes as NEW (pcbj.info),
//     checks what was written against IN and flushes OUT to the disk. --cancel-after cancels the copy once N
//     members are done; --copy-method loop copies through the read/write loop alone; --patch-written overwrites OUT's
//     bytes at AT with HEX after it is written and before it is checked, as a faulty writer would have written them
//     (repeatable); --cancel-check 1 cancels before the check of what was written starts. Prints
//     "unchecked<TAB>reason<TAB>method<TAB>count" for each reason the copy gave for members it could not check.
//   archive_tool read IN NAME LIMIT
//     writes the last member named NAME to standard output.
//   archive_tool count IN NAME
//     prints how many members zipfile lists under NAME.
// A failure prints one line "failure<TAB>kind<TAB>errno<TAB>before<TAB>name<TAB>utf8<TAB>after", the name in
// hexadecimal ("-" when the failure names no member), and exits with status 1. Every command ends by printing
// "peak-rss-kib N" on standard error: the kernel's high-water mark of this program's resident memory (getrusage
// would also count what the process that started it had before the exec).
// On Windows it takes its arguments wide and opens paths wide, so that a path
// passes whole whatever the code page, and reports the peak working set.
#include <archive/writer.h>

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

#include "wide_arguments.h"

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

int open_path(const char* path, int flags, int mode = 0) {
  return _wopen(wide_of(path).c_str(), flags | O_BINARY | O_NOINHERIT, mode);
}

int flush_to_disk(int fd) { return _commit(fd); }

long long write_at(int fd, const void* bytes, std::size_t size, long long at) {
  return _lseeki64(fd, at, SEEK_SET) < 0 ? -1 : _write(fd, bytes, static_cast<unsigned>(size));
}

void print_peak_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::fprintf(stderr, "peak-rss-kib %zu\n", counters.PeakWorkingSetSize / 1024);
  }
}

#else

int open_path(const char* path, int flags, int mode = 0) { return open(path, flags | O_CLOEXEC, mode); }

int flush_to_disk(int fd) { return fsync(fd); }

long long write_at(int fd, const void* bytes, std::size_t size, long long at) { return pwrite(fd, bytes, size, at); }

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

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(at, 2)), nullptr, 16)));
  }
  return out;
}

int report(const archive::Failure& failure) {
  std::string name = failure.member ? hex(failure.member->bytes) : "-";
  std::printf("failure\t%s\t%d\t%s\t%s\t%d\t%s\n", archive::kind_name(failure.kind), failure.error_number,
              failure.before.c_str(), name.c_str(), failure.member && failure.member->utf8 ? 1 : 0,
              failure.after.c_str());
  return 1;
}

const char* reason_name(archive::Unchecked::Reason reason) {
  switch (reason) {
    case archive::Unchecked::Reason::encrypted: return "encrypted";
    case archive::Unchecked::Reason::method: return "method";
    case archive::Unchecked::Reason::dictionary: return "dictionary";
  }
  return "unknown";
}

int usage() {
  std::fprintf(stderr,
               "usage: archive_tool copy IN OUT INFO [--left-out NAME] [--cancel-after N] [--name NEW]\n"
               "       [--patch-written AT=HEX]... [--copy-method kernel|loop] [--cancel-check 1]\n"
               "       archive_tool read IN NAME LIMIT\n"
               "       archive_tool count IN NAME\n");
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

struct CopyOptions {
  std::string left_out = "pcbj.info";
  std::string name = "pcbj.info";
  long cancel_after = -1;
  bool cancel_check = false;
  bool show_progress = false;
  archive::WriterOptions writer;
  std::vector<std::pair<long long, std::string>> patches;
};

CopyOptions copy_options(int argc, char** argv) {
  CopyOptions options;
  for (int i = 5; i + 1 < argc; i += 2) {
    std::string value = argv[i + 1];
    if (std::strcmp(argv[i], "--left-out") == 0) {
      options.left_out = value;
    } else if (std::strcmp(argv[i], "--cancel-after") == 0) {
      options.cancel_after = std::atol(value.c_str());
    } else if (std::strcmp(argv[i], "--progress") == 0) {
      options.show_progress = value == "1";
    } else if (std::strcmp(argv[i], "--cancel-check") == 0) {
      options.cancel_check = value == "1";
    } else if (std::strcmp(argv[i], "--copy-method") == 0) {
      options.writer.kernel_copy = value != "loop";
    } else if (std::strcmp(argv[i], "--name") == 0) {
      options.name = value;
    } else if (std::strcmp(argv[i], "--patch-written") == 0) {
      std::size_t equals = value.find('=');
      options.patches.emplace_back(std::atoll(value.substr(0, equals).c_str()), unhex(value.substr(equals + 1)));
    }
  }
  return options;
}

// The copy as the application runs it, up to the check of what was written.
archive::Result<void> write_copy(const archive::Archive& source, int out, const std::string& info,
                                 const CopyOptions& options) {
  archive::Cancellation cancellation;
  auto progress = [&](std::size_t done, std::size_t total) {
    if (options.show_progress) {
      std::printf("progress\t%zu\t%zu\n", done, total);
    }
    if (options.cancel_after >= 0 && done >= static_cast<std::size_t>(options.cancel_after)) {
      cancellation.cancel();
    }
  };
  archive::Writer writer(source, out, options.writer);
  archive::Result<archive::CopyOutcome> copied = writer.copy_members(options.left_out, cancellation, progress);
  if (!copied.ok()) {
    return copied.failure();
  }
  for (const archive::Unchecked& entry : copied.value().unchecked) {
    std::printf("unchecked\t%s\t%u\t%zu\n", reason_name(entry.reason), entry.method, entry.members);
  }
  archive::Result<void> status = writer.add_stored({options.name, info, test_dos_time, test_dos_date});
  if (status.ok()) {
    status = writer.finish();
  }
  for (const auto& [at, bytes] : options.patches) {
    if (status.ok() && write_at(out, bytes.data(), bytes.size(), at) != static_cast<long long>(bytes.size())) {
      std::perror("pwrite");
      std::exit(2);
    }
  }
  if (options.cancel_check) {
    cancellation.cancel();
  }
  return status.ok() ? writer.check_written(out, &cancellation) : status;
}

int copy(int argc, char** argv) {
  CopyOptions options = copy_options(argc, argv);
  std::string info;
  if (!read_file(argv[4], info)) {
    return usage();
  }
  int in = open_path(argv[2], O_RDONLY);
  // Read and write: the check reads back what was written.
  int out = open_path(argv[3], O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) {
    std::perror("open");
    return 2;
  }
  archive::Result<archive::Archive> source = archive::Archive::open(in);
  archive::Result<void> status = source.ok() ? write_copy(source.value(), out, info, options) : source.failure();
  if (status.ok() && flush_to_disk(out) != 0) {
    std::perror("fsync");
    return 2;
  }
  close(out);
  close(in);
  return status.ok() ? 0 : report(status.failure());
}

// Runs `use` on the archive at `path`; the tool's status for a file that
// cannot be opened or read as an archive.
template <typename Use>
int with_archive(const char* path, Use use) {
  int in = open_path(path, O_RDONLY);
  if (in < 0) {
    std::perror("open");
    return 2;
  }
  archive::Result<archive::Archive> source = archive::Archive::open(in);
  return source.ok() ? use(source.value()) : report(source.failure());
}

int read(char** argv) {
  return with_archive(argv[2], [&](const archive::Archive& source) {
    const archive::Member* member = source.last_named(argv[3]);
    if (!member) {
      std::printf("missing\n");
      return 3;
    }
    archive::Result<std::string> content = source.read(*member, std::strtoull(argv[4], nullptr, 10));
    if (!content.ok()) {
      return report(content.failure());
    }
    std::fwrite(content.value().data(), 1, content.value().size(), stdout);
    return 0;
  });
}

int count(char** argv) {
  return with_archive(argv[2], [&](const archive::Archive& source) {
    std::printf("%zu\n", source.count_named(argv[3]));
    return 0;
  });
}

int run(int argc, char** argv) {
  int status = 0;
  if (argc >= 5 && std::strcmp(argv[1], "copy") == 0) {
    status = copy(argc, argv);
  } else if (argc == 5 && std::strcmp(argv[1], "read") == 0) {
    status = read(argv);
  } else if (argc == 4 && std::strcmp(argv[1], "count") == 0) {
    status = count(argv);
  } else {
    return usage();
  }
  print_peak_memory();
  return status;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> arguments = wide_arguments::utf8_arguments(argc, wide_argv);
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
