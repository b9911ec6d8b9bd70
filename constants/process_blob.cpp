// The program's own blob, linked into the executable as a resource. Only this
// file refers to the resource functions, so code that brings its own blob
// (the unit tests) links without them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "constants/loader.h"
#include "constants/report.h"
#include "constants/slots.h"
#include "platform/resources.h"

namespace constants {
namespace {

constexpr std::uint32_t constants_resource_id = 3;

PyObject* kept_builtins_module = nullptr;
PyObject* kept_version_info = nullptr;

std::span<const std::uint8_t> executable_blob() {
  std::optional<std::span<const std::byte>> found =
      platform::find_resource(platform::rcdata_resource_type, constants_resource_id);
  if (!found) {
    abort_with_line("Error, missing constants object");
  }
  return {reinterpret_cast<const std::uint8_t*>(found->data()), found->size()};
}

BlobLoader& process_loader() {
  // Never destroyed: its sharing tables hold runtime objects, and at exit the
  // runtime may be finalized already.
  static BlobLoader* loader = new BlobLoader(executable_blob(), kept_builtins_module, kept_version_info);
  return *loader;
}

}  // namespace

void set_runtime_objects(PyObject* builtins_module, PyObject* version_info) {
  kept_builtins_module = builtins_module;
  kept_version_info = version_info;
}

const std::uint8_t* load_section(PyObject** table, const char* name) {
  return process_loader().load_section(table, name);
}

void ensure_main_section_loaded() {
  static bool loaded = false;
  if (!loaded) {
    load_section(main_table, "__main__");
    loaded = true;
  }
}

}  // namespace constants
