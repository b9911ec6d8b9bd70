#include "platform/resources.h"

#include <cstdint>

// Emitted by the generated resource section; ended by an entry of type 0.
extern "C" const platform::ResourceEntry dove_resource_directory[];

namespace platform {

namespace {

// Only integer identifiers are used by this program: a "name" whose value
// fits in 16 bits is an identifier, as with the Windows convention.
bool as_identifier(LPCSTR value, std::uint32_t* id) {
  auto bits = reinterpret_cast<std::uintptr_t>(value);
  if (bits > 0xFFFF) {
    return false;
  }
  *id = static_cast<std::uint32_t>(bits);
  return true;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  std::uint32_t id = 0;
  std::uint32_t type_id = 0;
  if (module != nullptr || !as_identifier(name, &id) || !as_identifier(type, &type_id)) {
    return nullptr;
  }
  for (const ResourceEntry* entry = dove_resource_directory; entry->type != 0; ++entry) {
    if (entry->type == type_id && entry->id == id) {
      return entry;
    }
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource == nullptr ? nullptr : resource->data; }

const void* LockResource(HGLOBAL data) { return data; }

std::uint32_t SizeofResource(HMODULE, HRSRC resource) { return resource == nullptr ? 0 : resource->size; }

}  // namespace platform
