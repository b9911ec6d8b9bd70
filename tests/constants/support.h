// Helpers of the constants tests: blobs made with the encoder and loaded into
// fresh tables, runtime values to compare with, and a forked child for the
// paths that abort.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "constants/loader.h"
#include "refs/ref.h"
#include "tools/blob_encoder.h"

namespace constants_test {

using refs::Ref;

// The runtime's builtins module and sys.version_info, as the launcher hands
// them to the loader; both stay referenced by the runtime itself.
PyObject* builtins_module();
PyObject* version_info();

// Evaluates a runtime expression (sys, types and math imported). Null, with
// the error printed, when it fails.
Ref evaluate(const char* expression);
std::string repr(PyObject* object);

// Same type and equal; floats by bit pattern, so signed zeros and NaNs count.
testing::AssertionResult same_value(PyObject* decoded, PyObject* expected);

// A blob with its own loader. Tables come out as vectors; their references
// stay pinned, as the loader intends.
class LoadedBlob {
 public:
  explicit LoadedBlob(const std::vector<blob_encoder::Section>& sections, PyObject* version_info = nullptr);
  explicit LoadedBlob(std::vector<std::uint8_t> bytes);

  // A table as large as the section the blob was made with.
  std::vector<PyObject*> load(const char* name);
  std::vector<PyObject*> load(const char* name, std::size_t slot_count);
  // What the last load returned.
  const std::uint8_t* last_end() const { return last_end_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::size_t> counts_;
  constants::BlobLoader loader_;
  const std::uint8_t* last_end_ = nullptr;
};

// One section "s" holding `values`.
std::vector<std::uint8_t> one_section_blob(std::vector<blob_encoder::Value> values);

struct ChildOutcome {
  int signal = 0;  // the signal that ended the child, or 0
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `body` in a forked child, capturing its standard output and error. The
// child exits with 0 when `body` returns.
ChildOutcome run_in_child(const std::function<void()>& body);

}  // namespace constants_test
