// The executable's own resources, with the meaning of the Windows resource
// functions: resources are linked into the executable in a section of their
// own and located by type and integer identifier.
#pragma once

#include <cstdint>

namespace platform {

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

inline constexpr std::uint32_t RT_RCDATA = 10;
inline constexpr std::uint32_t RT_MANIFEST = 24;

// An integer identifier in place of a name, as the Windows macro does.
inline LPCSTR MAKEINTRESOURCEA(std::uintptr_t id) { return reinterpret_cast<LPCSTR>(id); }

// Only integer names and types are supported; the module must be null (this
// executable). Null when there is no such resource.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);
std::uint32_t SizeofResource(HMODULE module, HRSRC resource);

}  // namespace platform
