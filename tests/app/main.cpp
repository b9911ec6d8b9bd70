// The application's code runs inside the build's own runtime, isolated from
// the environment (which may point at another Python installation), with the
// constants tables filled from the program's blob as the launcher fills them.
#include <Python.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "constants/loader.h"
#include "constants/slots.h"

#include "embedded_runtime.h"

namespace {

// The loader aborts on a malformed blob, so a table is never half filled.
void load_constants() {
  static const std::vector<std::uint8_t> blob = [] {
    std::ifstream in(DOVE_CONSTANTS_BLOB, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  static PyObject* builtins = PyImport_ImportModule("builtins");
  static constants::BlobLoader loader(blob, builtins, PySys_GetObject("version_info"));
  loader.load_section(nullptr, ".bytecode");
  loader.load_section(constants::global_table, "");
  loader.load_section(constants::main_table, "__main__");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (test discovery at build time) needs no runtime.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  if (!test_support::start_isolated_runtime()) {
    return 1;
  }
  load_constants();
  return RUN_ALL_TESTS();
}
