#include "platform/resources.h"

namespace platform {

// One entry of the section's directory, as resource_section.S.in lays it out.
struct ResourceEntry {
  std::uint32_t type;
  std::uint32_t id;
  const void* data;
  std::uint32_t size;
};

}  // namespace platform

// Emitted by the generated resource section; ended by an entry of type 0.
extern "C" const platform::ResourceEntry dove_resource_directory[];

namespace platform {

std::optional<std::span<const std::byte>> find_resource(std::uint32_t type, std::uint32_t id) {
  for (const ResourceEntry* entry = dove_resource_directory; entry->type != 0; ++entry) {
    if (entry->type == type && entry->id == id) {
      return std::span<const std::byte>(static_cast<const std::byte*>(entry->data), entry->size);
    }
  }
  return std::nullopt;
}

}  // namespace platform
