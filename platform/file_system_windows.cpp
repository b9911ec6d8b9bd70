// The job file's calls on Windows. Each file is opened with CreateFileW and
// handed to the C runtime as a descriptor (_open_osfhandle), which the
// archive reads and writes through; closing the descriptor closes the handle.
#include <windows.h>
// After <windows.h>, whose types they use.
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/backup_replace.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

namespace platform {

namespace {

// A handle of this file's own, closed with it.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) {
      CloseHandle(handle_);
    }
  }

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle) { OwnedHandle old(std::exchange(handle_, handle)); }

 private:
  HANDLE handle_;
};

// Invalid UTF-8 names no file: EILSEQ rather than a name with U+FFFD in it.
int wide_of(const std::string& utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) {
    return 0;
  }
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) {
    errno = EILSEQ;
    return -1;
  }
  wide.resize(static_cast<std::size_t>(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return 0;
}

int utf8_of(const std::wstring& wide, std::string& utf8) {
  utf8.clear();
  if (wide.empty()) {
    return 0;
  }
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    errno = EILSEQ;
    return -1;
  }
  utf8.resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), size, nullptr, nullptr);
  return 0;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The path for a system call, in its "\\?\" form whatever its length and
// separators: the system's own reading of the path first (GetFullPathNameW:
// '/' as '\', "." and "..", the current folder and drive, trailing dots and
// spaces), then the prefix, with which the path is taken as it is, at any
// length. A device ("\\.\NUL") stays as it is; a path in the "\\?\" form
// already is left alone.
int system_path(const std::string& path, std::wstring& wide) {
  std::wstring given;
  if (wide_of(path, given) != 0) {
    return -1;
  }
  if (starts_with(given, L"\\\\?\\")) {
    wide = std::move(given);
    return 0;
  }
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return fail_with_last_error();
  }
  wide.resize(size);
  DWORD length = GetFullPathNameW(given.c_str(), size, wide.data(), nullptr);
  if (length == 0 || length >= size) {
    return length == 0 ? fail_with_last_error() : fail_with(ERROR_INVALID_DATA);
  }
  wide.resize(length);
  if (starts_with(wide, L"\\\\.\\")) {
    return 0;
  }
  if (starts_with(wide, L"\\\\")) {
    wide.replace(0, 2, L"\\\\?\\UNC\\");
  } else {
    wide.insert(0, L"\\\\?\\");
  }
  return 0;
}

// "\\?\C:\jobs\a.zip" as "C:\jobs\a.zip", "\\?\UNC\server\share\a.zip" as
// "\\server\share\a.zip": the names a user knows, which the system takes
// back (system_path() puts the prefix back).
std::wstring familiar_form(std::wstring path) {
  if (starts_with(path, L"\\\\?\\UNC\\")) {
    path.replace(0, 8, L"\\\\");
  } else if (starts_with(path, L"\\\\?\\") && path.size() > 6 && path[5] == L':') {
    path.erase(0, 4);
  }
  return path;
}

int final_path_of(HANDLE handle, std::wstring& path) {
  constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, form);
  if (size == 0) {
    return fail_with_last_error();
  }
  path.resize(size);
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), size, form);
  if (length == 0 || length >= size) {
    return length == 0 ? fail_with_last_error() : fail_with(ERROR_INVALID_DATA);
  }
  path.resize(length);
  return 0;
}

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes only: that needs no share with the file's other handles, so it
// works on a held job archive too. Folders open as well (backup semantics).
HANDLE open_for_attributes(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_everything, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

std::int64_t ticks_of(const LARGE_INTEGER& time) { return time.QuadPart; }

int identity_of_handle(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(handle, &information) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    return fail_with_last_error();
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  identity.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  identity.modified = ticks_of(times.LastWriteTime);
  identity.changed = ticks_of(times.ChangeTime);
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  identity.regular = (information.dwFileAttributes & not_plain) == 0 && GetFileType(handle) == FILE_TYPE_DISK;
  return 0;
}

// The C runtime's descriptor over `handle`, which it then owns.
int descriptor_of(OwnedHandle& handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd >= 0) {
    handle.release();
  }
  return fd;
}

// A symbolic link or a junction opened as itself. Other reparse points (a
// cloud file's placeholder, a deduplicated file) are the file itself, to be
// opened through their filter.
enum class ReparseKind { none, link, other };

ReparseKind reparse_kind_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return ReparseKind::none;
  }
  return IsReparseTagNameSurrogate(tag.ReparseTag) ? ReparseKind::link : ReparseKind::other;
}

HANDLE open_shared_for_deletion(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Whether the process's own token (not a thread's impersonation) is granted
// writing by the file's security descriptor: 1 yes, 0 no, -1 failed.
int token_may_write(HANDLE file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  constexpr SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD error = GetSecurityInfo(file, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return fail_with(error);
  }
  HANDLE process_token = nullptr;
  HANDLE token = nullptr;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD wanted = FILE_GENERIC_WRITE;
  MapGenericMask(&wanted, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  bool checked = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process_token) &&
                 DuplicateToken(process_token, SecurityImpersonation, &token) &&
                 AccessCheck(descriptor, token, wanted, &mapping, &privileges, &privileges_size, &granted, &allowed);
  error = GetLastError();
  if (token != nullptr) {
    CloseHandle(token);
  }
  if (process_token != nullptr) {
    CloseHandle(process_token);
  }
  LocalFree(descriptor);
  return checked ? (allowed ? 1 : 0) : fail_with(error);
}

bool on_read_only_volume(HANDLE file) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_READ_ONLY_VOLUME) != 0;
}

// Where a name that is too long fails as another error, or not at all
// before the disk is touched: the name is measured against the volume's
// limit. In UTF-8 bytes, the stricter count: a share on a server whose own
// file system counts bytes (Samba's) reports its limit in the units Windows
// counts, and Wine cuts such a name short without a word.
bool name_too_long(const std::string& path) {
  return path.size() - name_start_of(path) > name_limit(folder_of(path));
}

// The process's own user (not a thread's impersonation), the SID inside
// `buffer`.
PSID process_user(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    fail_with_last_error();
    return nullptr;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!read) {
    fail_with(error);
    return nullptr;
  }
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

// A descriptor whose access list grants the process's user everything and
// no one else anything, nothing inherited from the folder: the 0600 of the
// POSIX build. The descriptor points into `acl`, which must outlive it.
int owner_only(SECURITY_DESCRIPTOR& descriptor, std::vector<unsigned char>& acl, std::vector<unsigned char>& user) {
  PSID sid = process_user(user);
  if (sid == nullptr) {
    return -1;
  }
  acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
  auto* list = reinterpret_cast<PACL>(acl.data());
  bool made = InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
              AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
              InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
              SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return made ? 0 : fail_with_last_error();
}

// The access list of the file `from` given to `to`, inherited entries
// inherited again from the folder (both lie in the same one) unless `from`'s
// list is protected, as ReplaceFileW keeps the replaced file's. The owner
// stays the process's user, who wrote the file, as when a user saves over a
// file: only the access list decides who may open it.
int give_access_list(HANDLE from, HANDLE to) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                                &descriptor);
  if (error != ERROR_SUCCESS) {
    return fail_with(error);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    parts |= (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  error = SetSecurityInfo(to, SE_FILE_OBJECT, parts, nullptr, nullptr, list, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS ? 0 : fail_with(error);
}

// FAT and exFAT volumes, and some shares, keep no access lists: there is
// nothing to give.
bool keeps_access_lists(HANDLE file) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// FileRenameInfoEx, which MinGW's headers declare only for builds that
// require Windows 10; its value is fixed by the system's interface.
constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The file open at `handle` (with DELETE access) takes the name `to`, an
// absolute path; `flags` are those of FileRenameInfoEx, or for FileRenameInfo
// whether to replace.
int rename_handle(HANDLE handle, const std::wstring& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) {
  std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = flags;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  if (!SetFileInformationByHandle(handle, kind, info, static_cast<DWORD>(buffer.size()))) {
    return fail_with_last_error();
  }
  return 0;
}

// Opened to be moved or removed: DELETE access, shared with every other
// handle (the job file's own among them). A holder that denies deletion
// makes this fail, before anything has moved.
HANDLE open_for_moving(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), DELETE | SYNCHRONIZE | access, share_everything, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The backup protocol's steps with the system's calls.
class SystemSteps : public backup::Steps {
 public:
  int hold(const std::string& path) override {
    std::wstring wide;
    if (system_path(path, wide) != 0) {
      return -1;
    }
    held_.reset(open_for_moving(wide, FILE_READ_ATTRIBUTES));
    return held_.valid() ? 0 : fail_with_last_error();
  }

  int move_held(const std::string& to) override { return rename_to(held_.get(), to); }

  int move(const std::string& from, const std::string& to) override {
    std::wstring wide;
    if (system_path(from, wide) != 0) {
      return -1;
    }
    OwnedHandle file(open_for_moving(wide, FILE_READ_ATTRIBUTES));
    return file.valid() ? rename_to(file.get(), to) : fail_with_last_error();
  }

  // Removed once the last handle on it closes: the job file's own is still
  // open.
  int remove_held() override {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(held_.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      return fail_with_last_error();
    }
    return 0;
  }

  int exists(const std::string& path) override {
    std::wstring wide;
    if (system_path(path, wide) != 0) {
      return -1;
    }
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return 1;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : fail_with(error);
  }

  std::size_t name_limit(const std::string& path) override { return platform::name_limit(folder_of(path)); }

 private:
  static int rename_to(HANDLE handle, const std::string& to) {
    std::wstring wide;
    if (system_path(to, wide) != 0) {
      return -1;
    }
    return rename_handle(handle, wide, FileRenameInfo, 0);
  }

  OwnedHandle held_;
};

// Where the system has no rename that replaces a file held open: before
// Windows 10 version 1607, and on file systems without it (FAT, exFAT, many
// network shares).
bool rename_over_unsupported(int error) { return error == EINVAL || error == ENOSYS; }

}  // namespace

int resolve_path(const std::string& path, std::string& resolved) {
  std::wstring wide;
  std::wstring final_path;
  if (system_path(path, wide) != 0) {
    return -1;
  }
  OwnedHandle file(open_for_attributes(wide, 0));
  if (!file.valid()) {
    return fail_with_last_error();
  }
  // Wine gives no final path past MAX_PATH (ERROR_MORE_DATA, whatever the
  // buffer): there the full path stands for it, which resolves no link in
  // the folders above the file.
  if (final_path_of(file.get(), final_path) != 0) {
    if (GetLastError() != ERROR_MORE_DATA) {
      return -1;
    }
    final_path = wide;
  }
  return utf8_of(familiar_form(final_path), resolved);
}

// Read and delete shared: the replace renames over the held file, or moves
// it to its backup name, which needs the delete share; and no other program
// may write to the file while it is read.
int open_for_reading(const std::string& path) {
  std::wstring wide;
  if (system_path(path, wide) != 0) {
    return -1;
  }
  OwnedHandle file(open_shared_for_deletion(wide, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.valid()) {
    return fail_with_last_error();
  }
  ReparseKind kind = reparse_kind_of(file.get());
  if (kind == ReparseKind::link) {
    errno = ELOOP;
    return -1;
  }
  if (kind == ReparseKind::other) {
    file.reset(open_shared_for_deletion(wide, 0));
    if (!file.valid()) {
      return fail_with_last_error();
    }
  }
  return descriptor_of(file, _O_RDONLY);
}

int identity_of(int fd, FileIdentity& identity) {
  HANDLE handle = handle_of(fd);
  return handle == INVALID_HANDLE_VALUE ? -1 : identity_of_handle(handle, identity);
}

int identity_at(const std::string& path, FileIdentity& identity) {
  std::wstring wide;
  if (system_path(path, wide) != 0) {
    return -1;
  }
  OwnedHandle file(open_for_attributes(wide, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.valid()) {
    return fail_with_last_error();
  }
  return identity_of_handle(file.get(), identity);
}

// The read-only attribute, then the security descriptor checked against the
// process's token; a read-only volume counts as POSIX's EROFS does.
WriteAccess write_access(int fd, const std::string&) {
  HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    return WriteAccess::failed;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    fail_with_last_error();
    return WriteAccess::failed;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 || on_read_only_volume(handle)) {
    return WriteAccess::write_protected;
  }
  int may_write = token_may_write(handle);
  if (may_write < 0) {
    return WriteAccess::failed;
  }
  return may_write == 1 ? WriteAccess::writable : WriteAccess::write_protected;
}

// CREATE_NEW fails on anything at the name, a link included. The file is
// its owner's alone until the replace gives it the job archive's access
// list.
int create_exclusive(const std::string& path) {
  std::wstring wide;
  if (system_path(path, wide) != 0) {
    return -1;
  }
  if (name_too_long(path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  SECURITY_DESCRIPTOR descriptor{};
  std::vector<unsigned char> acl;
  std::vector<unsigned char> user;
  if (owner_only(descriptor, acl, user) != 0) {
    return -1;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  OwnedHandle file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return fail_with_last_error();
  }
  return descriptor_of(file, 0);
}

// Asked of the folder's handle: asked of the volume's root by name, Wine
// reads the device for the label as well, and says so on the console.
std::size_t name_limit(const std::string& folder) {
  constexpr std::size_t usual_limit = 255;
  std::wstring wide;
  if (system_path(folder, wide) != 0) {
    return usual_limit;
  }
  OwnedHandle opened(open_for_attributes(wide, 0));
  DWORD limit = 0;
  if (!opened.valid() ||
      !GetVolumeInformationByHandleW(opened.get(), nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) || limit == 0) {
    return usual_limit;
  }
  return limit;
}

bool random_bytes(unsigned char* bytes, std::size_t size) {
  return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

RightsOutcome give_access_rights(int, int, const Permissions&) { return RightsOutcome::given; }

// The job file is shared for reading and deletion only: no writer can open it
// while it is held.
LeaseOutcome hold_read_lease(int) { return LeaseOutcome::held; }

bool lease_kept(int) { return true; }

int exchange_names(const std::string&, const std::string&) {
  errno = ENOSYS;
  return -1;
}

// The new file is given the job archive's access list and flushed to the
// disk through one handle, which then renames it over the job archive in one
// step (POSIX semantics: the job file's own handle stays open on what it
// read, which loses its name). Where the system cannot, the backup protocol
// (platform/backup_replace.h) takes over.
int replace_file(const std::string& from, const std::string& to, bool& from_kept) {
  from_kept = false;
  std::wstring from_wide;
  std::wstring to_wide;
  if (system_path(from, from_wide) != 0 || system_path(to, to_wide) != 0) {
    return -1;
  }
  OwnedHandle file(open_for_moving(from_wide, GENERIC_WRITE | READ_CONTROL | WRITE_DAC));
  OwnedHandle replaced(CreateFileW(to_wide.c_str(), READ_CONTROL, share_everything, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid() || !replaced.valid()) {
    return fail_with_last_error();
  }
  if (keeps_access_lists(file.get()) && give_access_list(replaced.get(), file.get()) != 0) {
    return -1;
  }
  if (!FlushFileBuffers(file.get())) {
    return fail_with_last_error();
  }
  constexpr DWORD over = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  if (rename_handle(file.get(), to_wide, rename_info_ex, over) == 0) {
    return 0;
  }
  if (!rename_over_unsupported(errno)) {
    return -1;
  }
  file.reset(INVALID_HANDLE_VALUE);
  replaced.reset(INVALID_HANDLE_VALUE);
  SystemSteps steps;
  return backup::replace(steps, from, to, from_kept);
}

int put_right_interrupted_replace(std::string& path) {
  SystemSteps steps;
  return backup::put_right(steps, path);
}

int remove_file(const std::string& path) {
  std::wstring wide;
  if (system_path(path, wide) != 0) {
    return -1;
  }
  return DeleteFileW(wide.c_str()) ? 0 : fail_with_last_error();
}

// As far as Windows goes: NTFS writes a rename to its journal, which this
// flushes where the volume lets a folder's handle do so; elsewhere (FAT,
// before Windows 10) the call fails, and the rename reaches the disk when
// the system writes the folder back.
void flush_folder(const std::string& folder) {
  std::wstring wide;
  if (system_path(folder, wide) != 0) {
    return;
  }
  OwnedHandle opened(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share_everything, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (opened.valid()) {
    FlushFileBuffers(opened.get());
  }
}

std::size_t name_start_of(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? 0 : separator + 1;
}

// With its trailing separator, so that a drive's root stays "C:\" (a bare
// "C:" is the drive's current folder).
std::string folder_of(const std::string& path) {
  std::size_t start = name_start_of(path);
  return start == 0 ? "." : path.substr(0, start);
}

}  // namespace platform
