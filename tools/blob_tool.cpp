// Writes the program's constants blob from the section lists, which the
// program itself compiles into slot names: slot index and blob position come
// from the same line. The module's functions' names, variables and docstrings
// are as its text states them (constants/module_functions.h).
//
// Usage: dove_blob_tool OUTPUT
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

#include "constants/module_functions.h"
#include "constants/tags.h"
#include "tools/blob_encoder.h"

namespace {

using namespace blob_encoder;

std::vector<Value> global_values() {
  return {
#define DOVE_CONSTANT(slot, value) value,
#include "constants/global_section.inc"
#undef DOVE_CONSTANT
  };
}

std::vector<Value> main_values() {
  return {
#define DOVE_VARIABLE_NAME(variable) name(#variable),
#define DOVE_CONSTANT(slot, value) value,
#include "constants/main_section.inc"
#undef DOVE_CONSTANT
#undef DOVE_VARIABLE_NAME
  };
}

std::vector<Section> program_sections() {
  return {
      {constants::bytecode_section_name, {}},
      {constants::global_section_name, global_values()},
      {constants::main_section_name, main_values()},
  };
}

bool write_file(const char* path, const std::vector<std::uint8_t>& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  int status = 0;
  try {
    if (!write_file(argv[1], encode_blob(program_sections()))) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
      status = 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    status = 1;
  }
  return status;
}
