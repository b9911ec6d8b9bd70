#include "platform/file_io.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <string>

#include "platform/system_error.h"

namespace platform {

namespace {

// ReadFile and WriteFile count in 32 bits; larger requests go in pieces.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

DWORD piece(std::size_t remaining) { return static_cast<DWORD>(std::min(remaining, largest_transfer)); }

Error system_error(DWORD code) { return Error{errno_for_system_error(code)}; }

// The descriptor's handle, or INVALID_HANDLE_VALUE for one that has none.
HANDLE handle_for(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// The offset goes in the OVERLAPPED structure, 64 bits wide. On a handle
// opened for synchronous use the system serialises the calls, so workers
// reading at once each get their own bytes; unlike pread, each call also
// moves the handle's file pointer, which nothing here relies on.
Made<std::size_t> read_at(int fd, void* buffer, std::size_t size, std::uint64_t position) {
  HANDLE handle = handle_for(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{EBADF};
  }
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    std::uint64_t at = position + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD count = 0;
    if (!ReadFile(handle, bytes + done, piece(size - done), &count, &where)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        break;
      }
      return system_error(error);
    }
    if (count == 0) {
      break;
    }
    done += count;
  }
  return done;
}

Done write_all(int fd, const void* buffer, std::size_t size) {
  HANDLE handle = handle_for(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{EBADF};
  }
  auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD count = 0;
    if (!WriteFile(handle, bytes, piece(size), &count, nullptr)) {
      return system_error(GetLastError());
    }
    bytes += count;
    size -= count;
  }
  return {};
}

Made<std::size_t> copy_range(int, std::uint64_t, int, std::size_t) { return Error{ENOSYS}; }

// The system has no copy of its own between two descriptors' files.
bool is_refused_copy(int error_number) { return error_number == ENOSYS; }

// WriteFile leaves the data to the system's cache manager, which writes it
// back on its own schedule.
void start_writeback(int, std::uint64_t, std::uint64_t) {}

// The closing FlushFileBuffers does it all.
void start_flush(int) {}

Made<std::uint64_t> file_size(int fd) {
  HANDLE handle = handle_for(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{EBADF};
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    return system_error(GetLastError());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

Done close_file(int fd) { return _close(fd) == 0 ? Done{} : last_error(); }

// The name as the system's wide calls take it, as the rest of this layer
// converts it: a name that is not UTF-8 names nothing.
Made<std::string> absolute_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::u8path(path), error);
  if (error) {
    return system_error(static_cast<DWORD>(error.value()));
  }
  std::u8string text = absolute.lexically_normal().u8string();
  return std::string(text.begin(), text.end());
}

bool path_exists(const std::string& path) {
  int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0 && !path.empty()) {
    return false;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform
