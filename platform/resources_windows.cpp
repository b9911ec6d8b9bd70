#include "platform/resources.h"

#include <windows.h>

namespace platform {

// A null module is this executable; the resource stays loaded while it runs.
std::optional<std::span<const std::byte>> find_resource(std::uint32_t type, std::uint32_t id) {
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  const void* data = resource != nullptr ? LockResource(LoadResource(nullptr, resource)) : nullptr;
  if (data == nullptr) {
    return std::nullopt;
  }
  return std::span<const std::byte>(static_cast<const std::byte*>(data), SizeofResource(nullptr, resource));
}

}  // namespace platform
