// The executable's own resources, linked into it and found by type and
// integer identifier. On Windows they are the system's own, from a resource
// script (resources.rc.in), found with its resource calls
// (resources_windows.cpp); elsewhere a section of the executable
// (resource_section.S.in) holds them, with a directory that resources.cpp
// searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// Raw data, Windows's RT_RCDATA. No code here looks up the manifest (Windows
// reads it itself), so its type, 24, is written only where the resources are
// linked in.
inline constexpr std::uint32_t rcdata_resource_type = 10;

// The bytes of the resource `id` of `type` in this executable, for as long as
// the process runs; none when there is no such resource.
std::optional<std::span<const std::byte>> find_resource(std::uint32_t type, std::uint32_t id);

}  // namespace platform
