// The executable's own resources, with the meaning of the Windows resource
// functions: resources are linked into the executable and located by type and
// integer identifier. On Windows they are the system's own, from a resource
// script (resources.rc.in); elsewhere a section of the executable
// (resource_section.S.in) holds them, with a directory the stand-ins below
// search.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

// The type by number, for MAKEINTRESOURCEA: <windows.h> spells RT_RCDATA as
// a macro that turns wide in a Unicode build. No code here looks up the
// manifest (Windows reads it itself), so its type, 24, is written only where
// the resources are linked in.
inline constexpr std::uintptr_t rcdata_resource_type = 10;

#ifdef _WIN32

using ::HGLOBAL;
using ::HMODULE;
using ::HRSRC;
using ::LPCSTR;

// A null module is this executable. MAKEINTRESOURCEA is <windows.h>'s macro.
using ::FindResourceA;
using ::LoadResource;
using ::LockResource;
using ::SizeofResource;

#else

struct ResourceEntry {
  std::uint32_t type;
  std::uint32_t id;
  const void* data;
  std::uint32_t size;
};

using HMODULE = const void*;
using HRSRC = const ResourceEntry*;
using HGLOBAL = const void*;
using LPCSTR = const char*;

// An integer identifier in place of a name, as the Windows macro does.
inline LPCSTR MAKEINTRESOURCEA(std::uintptr_t id) { return reinterpret_cast<LPCSTR>(id); }

// Only integer names and types are supported; the module must be null (this
// executable). Null when there is no such resource.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);
std::uint32_t SizeofResource(HMODULE module, HRSRC resource);

#endif

}  // namespace platform
