// The arguments of archive_tool and job_file_probe on Windows, which they take
// wide (wmain) so that a path passes whole whatever the code page, as the
// UTF-8 that the component takes.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

namespace wide_arguments {

inline std::string utf8_of(const wchar_t* wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

// All of them, the program's name first.
inline std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(utf8_of(argv[i]));
  }
  return arguments;
}

}  // namespace wide_arguments

#endif
