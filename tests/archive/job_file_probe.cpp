// The job file's steps from the command line, for test_job_file.py, natively
// and under Wine:
//   job_file_probe open PATH...
//     opens each path as a job archive, one line each: the outcome, and the
//     target or the error number; holds them until standard input ends.
//   job_file_probe replace PATH TEXT
//     opens PATH ("opened TARGET"), creates the temporary archive
//     ("temporary NAME") and writes TEXT into it, then waits for a line on
//     standard input, so that the test can change the job archive meanwhile;
//     then replaces the job archive ("replaced OUTCOME") and prints what the
//     held job file still reads from its start ("held TEXT").
// On Windows also:
//   job_file_probe deny-deletion PATH
//     holds PATH open as a program that denies deletion does ("holding"),
//     until standard input ends.
//   job_file_probe descriptors PATH TEXT
//     the access lists, in the system's SDDL, of the job archive ("job D:..."),
//     of the temporary archive once created ("temporary D:..."), and of the
//     job archive once replaced ("replaced D:...").
// On Windows it takes its arguments wide and prints UTF-8.
#include <archive/job_file.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, whose types they use.
#include <aclapi.h>
#include <sddl.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "wide_arguments.h"

namespace {

using archive::JobFile;

// "DONE DETAIL" on success; the failure's kind otherwise, with the system's
// error number for `io`.
void print_outcome(const archive::Result<void>& outcome, const char* done, const std::string& detail) {
  if (outcome.ok()) {
    std::printf("%s %s\n", done, detail.c_str());
  } else if (outcome.failure().kind == archive::Failure::Kind::io) {
    std::printf("io %d\n", outcome.failure().error_number);
  } else {
    std::printf("%s\n", archive::kind_name(outcome.failure().kind));
  }
}

void wait_for_standard_input_line() {
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

int open_and_hold(const std::vector<std::string>& paths) {
  std::vector<std::unique_ptr<JobFile>> held;
  for (const std::string& path : paths) {
    held.push_back(std::make_unique<JobFile>());
    print_outcome(held.back()->open(path), "opened", held.back()->target());
  }
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

int replace(const std::string& path, const std::string& text) {
  JobFile job;
  archive::Result<void> outcome = job.open(path);
  print_outcome(outcome, "opened", job.target());
  archive::TemporaryArchive temporary;
  if (outcome.ok()) {
    outcome = temporary.create(job);
  }
  if (outcome.failed()) {
    return 1;
  }
  platform::Done written = platform::write_all(temporary.fd(), text.data(), text.size());
  if (written.failed()) {
    std::printf("io %d\n", written.error());
    return 1;
  }
  std::printf("temporary %s\n", temporary.path().c_str());
  wait_for_standard_input_line();
  print_outcome(job.replace_with(temporary), "replaced", "");
  char held[256] = {};
  platform::Made<std::size_t> count = platform::read_at(job.fd(), held, sizeof held, 0);
  std::printf("held %s\n", count.ok() ? std::string(held, count.value()).c_str() : "-");
  return 0;
}

#ifdef _WIN32

std::wstring wide_of(const std::string& utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

int deny_deletion(const std::string& path) {
  HANDLE file = CreateFileW(wide_of(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("failed %lu\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}

// The access list of the file at `path`, or "-" with the error.
std::string access_list_of(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(wide_of(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "- " + std::to_string(error);
  }
  LPWSTR text = nullptr;
  std::string sddl = "-";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = wide_arguments::utf8_of(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

int descriptors(const std::string& path, const std::string& text) {
  JobFile job;
  archive::TemporaryArchive temporary;
  archive::Result<void> made = job.open(path);
  if (made.ok()) {
    made = temporary.create(job);
  }
  if (made.failed()) {
    print_outcome(made, "opened", "");
    return 1;
  }
  platform::Done written = platform::write_all(temporary.fd(), text.data(), text.size());
  if (written.failed()) {
    std::printf("io %d\n", written.error());
    return 1;
  }
  std::printf("job %s\n", access_list_of(job.target()).c_str());
  std::printf("temporary %s\n", access_list_of(temporary.path()).c_str());
  archive::Result<void> replaced = job.replace_with(temporary);
  if (replaced.failed()) {
    print_outcome(replaced, "replaced", "");
    return 1;
  }
  std::printf("replaced %s\n", access_list_of(job.target()).c_str());
  return 0;
}

#endif

int run(const std::vector<std::string>& arguments) {
  std::string command = arguments.empty() ? "" : arguments[0];
  if (command == "open" && arguments.size() > 1) {
    return open_and_hold({arguments.begin() + 1, arguments.end()});
  }
  if (command == "replace" && arguments.size() == 3) {
    return replace(arguments[1], arguments[2]);
  }
#ifdef _WIN32
  if (command == "deny-deletion" && arguments.size() == 2) {
    return deny_deletion(arguments[1]);
  }
  if (command == "descriptors" && arguments.size() == 3) {
    return descriptors(arguments[1], arguments[2]);
  }
#endif
  std::fprintf(stderr, "usage: job_file_probe open PATH... | replace PATH TEXT\n");
  return 2;
}

}  // namespace

#ifdef _WIN32

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n", and UTF-8 goes out as it is.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> arguments = wide_arguments::utf8_arguments(argc, argv);
  return run({arguments.begin() + 1, arguments.end()});
}

#else

int main(int argc, char** argv) { return run({argv + 1, argv + argc}); }

#endif
