// The build-time list of modules compiled into the executable. The program
// hands its table to the runtime layer at start, as embedders hand the runtime
// their table of frozen modules; the finder serves its names and the launcher
// runs the body of "__main__" from it.
#pragma once

#include <Python.h>

#include <cstdint>

namespace runtime {

struct CompiledModule;
// Runs the module body; returns a new reference to `module`, or null with an
// exception set.
using ModuleBody = PyObject* (*)(PyObject* module, const CompiledModule* entry);

struct CompiledModule {
  const char* name;  // null ends the table
  ModuleBody body;
  std::int32_t bytecode_index;
  std::int32_t bytecode_size;
  std::uint32_t flags;
  const wchar_t* source_path;
};

inline constexpr std::uint32_t module_flag_package = 0x02;
inline constexpr std::uint32_t module_flag_bytecode = 0x04;

// `table` ends with an entry whose name is null and lives as long as the
// process. Before the finder is registered.
void set_compiled_modules(const CompiledModule* table);

// Exact name match; null when no table was set or it has no such module.
const CompiledModule* find_compiled_module(const char* name);

// The module-loader type, stored by module bodies as __loader__.
PyTypeObject* module_loader_type();

}  // namespace runtime
