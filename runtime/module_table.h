// The build-time list of modules compiled into the executable. The program
// defines compiled_module_table; the finder serves its names and the launcher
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

// Defined by the program that links the runtime layer.
extern const CompiledModule compiled_module_table[];

// Exact name match; null when the table has no such module.
const CompiledModule* find_compiled_module(const char* name);

}  // namespace runtime
