// Loads the constants blob into the tables of constant objects. A malformed
// blob is a build fault, not something the program can recover from: every
// failure reports on standard output and aborts, so no partial table is ever
// used.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <span>

namespace constants {

class SharingTables;

class BlobLoader {  // one per blob; the program has one process-wide
 public:
  // builtins_module and version_info: borrowed, must outlive the loader.
  BlobLoader(std::span<const std::uint8_t> blob, PyObject* builtins_module, PyObject* version_info);
  ~BlobLoader();
  BlobLoader(const BlobLoader&) = delete;
  BlobLoader& operator=(const BlobLoader&) = delete;

  // Decodes the values of section `name` into table[0..N-1], each slot holding
  // a pinned reference (or, for an address value, a pointer into the blob).
  // Returns the position just past the last value. `table` may be null for a
  // section with no values. Runs with the runtime's lock held.
  const std::uint8_t* load_section(PyObject** table, const char* name);

 private:
  void verify_once();
  const std::uint8_t* find_section(const char* name) const;

  std::span<const std::uint8_t> blob_;
  PyObject* builtins_module_;
  PyObject* version_info_;
  bool verified_ = false;
  // Created on the first load of a section other than the bytecode section.
  std::unique_ptr<SharingTables> sharing_;
};

// Process-wide: the blob is the executable's RCDATA resource 3.
void set_runtime_objects(PyObject* builtins_module, PyObject* version_info);  // before the first load
const std::uint8_t* load_section(PyObject** table, const char* name);

// The section of __main__ is loaded once per process: at start-up, or by the
// module body if it runs first.
void ensure_main_section_loaded();

}  // namespace constants
