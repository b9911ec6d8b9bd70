// The platform layer from the command line, started through its own wide
// entry; test_platform.py drives it natively and under Wine:
//   platform_probe arguments ARG...  each argument as UTF-8, one per line
//   platform_probe stack             the main thread's stack reserve in bytes
//   platform_probe lock PATH...      locks each path, one outcome per line,
//                                    then holds the locks until stdin ends
//   platform_probe null-output       the standard output handle set to the
//                                    null device, then written through
//   platform_probe resource ID TYPE  the resource's bytes, or status 3
//   platform_probe exists PATH...    for each path, "there" when something
//                                    is there, else "missing"
//   platform_probe abort             writes "reported" and aborts
//   platform_probe local-time SECONDS   the local time of that moment,
//                                    "YYYY-MM-DD hh:mm:ss weekday yearday"
//   platform_probe wake              a wake channel: the bytes drained after
//                                    three were written, the bytes drained when
//                                    none were, and how many the write end
//                                    took before it would have blocked
#include <fcntl.h>

#ifdef _WIN32
#include <winsock2.h>
// After <winsock2.h>, which must come before <windows.h>.
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <optional>
#include <span>
#include <string>

#include "platform/entry.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/local_time.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/std_handles.h"
#include "platform/wake_channel.h"

namespace {

void put_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 with surrogate pairs on Windows, UTF-32 elsewhere.
std::string utf8_of(const wchar_t* wide) {
  std::string out;
  for (; *wide != 0; ++wide) {
    auto code = static_cast<char32_t>(*wide);
    if (code >= 0xD800 && code < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(wide[1]) - 0xDC00);
      ++wide;
    }
    put_utf8(out, code);
  }
  return out;
}

#ifdef _WIN32
int open_argument(const wchar_t* path, int flags) { return _wopen(path, flags | O_BINARY | O_NOINHERIT); }

long long stack_reserve() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<long long>(high - low);
}

bool write_to_standard_output_handle(const char* text) {
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// Lines end in "\n" and resources come out as they are, not in text mode.
void binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

// What the runtime's signal handler does with the write end.
long long write_to_wake_channel(platform::WakeEnd write_end, const char* bytes, int size) {
  return send(static_cast<SOCKET>(write_end), bytes, size, 0);
}
#else
int open_argument(const wchar_t* path, int flags) { return open(utf8_of(path).c_str(), flags | O_CLOEXEC); }

long long stack_reserve() {
  rlimit limit{};
  getrlimit(RLIMIT_STACK, &limit);
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
}

bool write_to_standard_output_handle(const char* text) {
  return write(STDOUT_FILENO, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
}

void binary_standard_output() {}

long long write_to_wake_channel(platform::WakeEnd write_end, const char* bytes, int size) {
  return write(static_cast<int>(write_end), bytes, static_cast<std::size_t>(size));
}
#endif

int print_arguments(int count, wchar_t** arguments) {
  for (int i = 0; i < count; ++i) {
    std::printf("%s\n", utf8_of(arguments[i]).c_str());
  }
  return 0;
}

const char* outcome_name(platform::LockOutcome outcome) {
  switch (outcome) {
    case platform::LockOutcome::locked: return "locked";
    case platform::LockOutcome::held_elsewhere: return "held_elsewhere";
    case platform::LockOutcome::failed: return "failed";
  }
  return "?";
}

// The descriptors stay open, and the locks held, until the driver closes our
// standard input.
int lock_paths(int count, wchar_t** paths) {
  for (int i = 0; i < count; ++i) {
    int fd = open_argument(paths[i], O_RDONLY);
    std::printf("%s\n", fd < 0 ? "cannot-open" : outcome_name(platform::try_lock_exclusive(fd)));
  }
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

int write_to_null_device() {
  int fd = open(platform::null_device, O_WRONLY);
  if (fd < 0 || !platform::dup2(fd, platform::standard_output)) {
    std::fprintf(stderr, "cannot set the standard output handle\n");
    return 1;
  }
  bool written = write_to_standard_output_handle("lost in the null device\n");
  std::fprintf(stderr, written ? "written\n" : "not written\n");
  return written ? 0 : 1;
}

int print_resource(const wchar_t* id, const wchar_t* type) {
  std::optional<std::span<const std::byte>> found =
      platform::find_resource(static_cast<std::uint32_t>(std::wcstoul(type, nullptr, 10)),
                              static_cast<std::uint32_t>(std::wcstoul(id, nullptr, 10)));
  if (!found) {
    return 3;
  }
  std::fwrite(found->data(), 1, found->size(), stdout);
  return 0;
}

// The path goes in as UTF-8, as the application hands it down.
int print_existence(int count, wchar_t** paths) {
  for (int i = 0; i < count; ++i) {
    std::printf("%s\n", platform::path_exists(utf8_of(paths[i])) ? "there" : "missing");
  }
  return 0;
}

int print_local_time(const wchar_t* seconds) {
  std::tm local{};
  if (!platform::local_time(static_cast<std::time_t>(std::wcstoll(seconds, nullptr, 10)), local)) {
    return 1;
  }
  std::printf("%04d-%02d-%02d %02d:%02d:%02d %d %d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
              local.tm_hour, local.tm_min, local.tm_sec, local.tm_wday, local.tm_yday);
  return 0;
}

// Bounded: a write end that blocks would hang here, which the driver's
// timeout reports.
int use_wake_channel() {
  platform::WakeChannel channel;
  platform::Done opened = platform::open_wake_channel(channel);
  if (opened.failed()) {
    std::fprintf(stderr, "no wake channel: %d\n", opened.error());
    return 1;
  }
  write_to_wake_channel(channel.write_end, "abc", 3);
  std::size_t first = 0;
  for (int attempt = 0; attempt < 1000 && first == 0; ++attempt) {
    first = platform::drain_wake_channel(channel.read_end);
  }
  std::size_t again = platform::drain_wake_channel(channel.read_end);
  constexpr long long at_most = 64 << 20;
  static const char block[4096] = {};
  long long taken = 0;
  long long count;
  while (taken < at_most && (count = write_to_wake_channel(channel.write_end, block, sizeof block)) > 0) {
    taken += count;
  }
  std::printf("%zu %zu %s\n", first, again, taken < at_most ? "full" : "never full");
  return 0;
}

int run(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"arguments") {
    return print_arguments(argc - 2, argv + 2);
  }
  if (command == L"stack" && argc == 2) {
    std::printf("%lld\n", stack_reserve());
    return 0;
  }
  if (command == L"lock") {
    return lock_paths(argc - 2, argv + 2);
  }
  if (command == L"null-output" && argc == 2) {
    return write_to_null_device();
  }
  if (command == L"resource" && argc == 4) {
    return print_resource(argv[2], argv[3]);
  }
  if (command == L"exists") {
    return print_existence(argc - 2, argv + 2);
  }
  if (command == L"local-time" && argc == 3) {
    return print_local_time(argv[2]);
  }
  if (command == L"wake" && argc == 2) {
    return use_wake_channel();
  }
  if (command == L"abort" && argc == 2) {
    std::printf("reported");
    platform::abort_process();
  }
  std::fprintf(stderr,
               "usage: platform_probe arguments|stack|lock|null-output|resource|exists|abort|local-time|wake ...\n");
  return 2;
}

[[noreturn]] void probe_main(int argc, wchar_t** argv) {
  binary_standard_output();
  int status = run(argc, argv);
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace

DOVE_WIDE_ENTRY(probe_main)
