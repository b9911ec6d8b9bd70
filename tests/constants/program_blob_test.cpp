// The program's own blob, as the build's encoder tool wrote it from the
// section lists.
#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>

#include "constants/module_functions.h"
#include "constants/slots.h"
#include "support.h"

namespace constants_test {
namespace {

using constants::Global;
using constants::Main;

// Loads the program's blob once into the shared global and module tables, then checks both the raw
// bytes and the resulting runtime objects. The fixture's one-time set-up reads the file and loads
// three sections, keeping the blob and the three end pointers for the tests. One test walks the
// bytes independently of the loader to confirm section names, counts and order, while the others
// look into the filled tables by number or by enum name. The set-up has to run first, because the
// tests read the tables without loading anything themselves.
std::vector<std::uint8_t> read_program_blob() {
  std::ifstream in(DOVE_CONSTANTS_BLOB, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles the number lowest byte first: bytes 01 02 00 00 give 1 + 2 * 256 = 513. The top byte
// is widened to unsigned before its shift, since a value of 128 or more would not fit a signed int
// there.
std::uint32_t u32_at(const std::vector<std::uint8_t>& blob, std::size_t offset) {
  return blob.at(offset) | blob.at(offset + 1) << 8 | blob.at(offset + 2) << 16 |
         static_cast<std::uint32_t>(blob.at(offset + 3)) << 24;
}

// Names and value counts of the sections, in blob order.
std::vector<std::pair<std::string, std::size_t>> sections_of(const std::vector<std::uint8_t>& blob) {
  std::vector<std::pair<std::string, std::size_t>> sections;
  // The size at offset 4 counts from offset 8, so the sum is the offset just past the last
  // section.
  std::size_t end = 8 + u32_at(blob, 4);
  for (std::size_t at = 8; at < end;) {
    std::string name(reinterpret_cast<const char*>(&blob.at(at)));
    // A section is its name, a NUL, a four-byte size and then the body. For ".bytecode" at 8 the
    // body starts at 8 + 9 + 1 + 4 = 22, with the size at 18.
    std::size_t body = at + name.size() + 1 + 4;
    sections.emplace_back(name, blob.at(body) | blob.at(body + 1) << 8);
    // The size covers the body including its two-byte value count, so adding it to the body's
    // start reaches the next name.
    at = body + u32_at(blob, body - 4);
  }
  return sections;
}

// Copies the text out of the buffer that the str object owns. A failed conversion gives an empty
// string, because building a std::string from null is undefined.
std::string utf8_of(PyObject* str) {
  const char* utf8 = PyUnicode_AsUTF8(str);
  return utf8 != nullptr ? utf8 : "";
}

class ProgramBlob : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Neither the blob nor the loader is deleted, so the end pointers kept below stay usable
    // through the last test.
    blob_ = new std::vector<std::uint8_t>(read_program_blob());
    auto* loader = new constants::BlobLoader(*blob_, builtins_module(), version_info());
    bytecode_end_ = loader->load_section(nullptr, ".bytecode");
    global_end_ = loader->load_section(constants::global_table, "");
    main_end_ = loader->load_section(constants::main_table, "__main__");
  }
  static inline std::vector<std::uint8_t>* blob_ = nullptr;
  static inline const std::uint8_t* bytecode_end_ = nullptr;
  static inline const std::uint8_t* global_end_ = nullptr;
  static inline const std::uint8_t* main_end_ = nullptr;
};

TEST_F(ProgramBlob, HasTheThreeSectionsInOrder) {
  // 86 global slots, fixed; the module's section holds its 104 fixed values first, then the texts of what the
  // program adds to the window.
  const std::vector<std::pair<std::string, std::size_t>> expected = {{".bytecode", 0}, {"", 86}, {"__main__", constants::main_slot_count}};
  EXPECT_GE(constants::main_slot_count, 104u);
  // The counts on one side come from the blob's bytes and on the other from the compiled slot
  // list, so a blob built from a different list fails here.
  EXPECT_EQ(sections_of(*blob_), expected);
  for (const std::uint8_t* end : {bytecode_end_, global_end_, main_end_}) {
    EXPECT_EQ(*end, '.');
  }
  // The last section's closing '.' is also the blob's final byte, so nothing may follow it.
  EXPECT_EQ(main_end_ + 1, blob_->data() + blob_->size());
}

TEST_F(ProgramBlob, SignedZerosAreDistinct) {
  PyObject* plus_zero = constants::global_table[5];
  PyObject* minus_zero = constants::global_table[6];
  ASSERT_TRUE(PyFloat_CheckExact(plus_zero));
  ASSERT_TRUE(PyFloat_CheckExact(minus_zero));
  // Compares addresses, not numbers: 0.0 == -0.0 holds, so a value comparison could not tell the
  // two slots apart.
  EXPECT_NE(plus_zero, minus_zero);
  EXPECT_FALSE(std::signbit(PyFloat_AS_DOUBLE(plus_zero)));
  EXPECT_TRUE(std::signbit(PyFloat_AS_DOUBLE(minus_zero)));
  EXPECT_EQ(constants::get(Global::float_plus_zero), plus_zero);
}

TEST_F(ProgramBlob, NamesOfBothSectionsAreOneObject) {
  // Interning returns the one shared object for this text, so equal addresses show that both
  // tables hold the interned string rather than equal copies.
  Ref dunder_file = Ref::steal(PyUnicode_InternFromString("__file__"));
  EXPECT_EQ(constants::global_table[19], dunder_file.get());
  EXPECT_EQ(constants::main_table[70], dunder_file.get());
  EXPECT_EQ(constants::get(Main::name_open), constants::get(Global::name_open));
  PyObject* fromlist = constants::get(Main::fromlist_pyqt6);
  // Asserted because PyTuple_GET_ITEM does no type check of its own.
  ASSERT_TRUE(PyTuple_CheckExact(fromlist));
  EXPECT_EQ(PyTuple_GET_ITEM(fromlist, 0), constants::get(Main::name_QtCore));
  EXPECT_EQ(PyTuple_GET_ITEM(fromlist, 1), constants::get(Main::name_QtGui));
  EXPECT_EQ(PyTuple_GET_ITEM(fromlist, 2), constants::get(Main::name_QtWidgets));
}

TEST_F(ProgramBlob, BuildSettingsAndRuntimeSingletons) {
  EXPECT_EQ(utf8_of(constants::get(Global::runtime_executable)), DOVE_RUNTIME_EXECUTABLE);
  EXPECT_EQ(utf8_of(constants::get(Global::runtime_home)), DOVE_RUNTIME_HOME);
  EXPECT_EQ(utf8_of(constants::get(Main::module_source_path)), DOVE_MODULE_SOURCE_PATH);
  // The runtime shares a single empty tuple, so identity can be tested; empty dicts are separate
  // objects, hence the type check alone.
  Ref empty_tuple = Ref::steal(PyTuple_New(0));
  EXPECT_EQ(constants::get(Global::empty_tuple), empty_tuple.get());
  EXPECT_TRUE(PyDict_CheckExact(constants::get(Global::empty_dict)));
  EXPECT_TRUE(same_value(constants::get(Main::slice_last_55), evaluate("slice(-55, None, None)").get()));
}

// The slots that the start-up sequence and the module body reach by number,
// typed here by hand: these indices are fixed, whatever the tables name them.
// The functions' variables and docstrings are the module text's, as the build
// read them; the values themselves are held to the running program's code
// objects by the end-to-end facts test.
#define DOVE_QUOTED(variable) "'" #variable "', "
// Each variable expands to a quoted name with a trailing comma, so a lone x gives "('x', )", which
// Python still reads as a tuple.
constexpr const char* variables_browse_files = "(" DOVE_VARIABLES_browse_files(DOVE_QUOTED) ")";
constexpr const char* variables_change_info_file = "(" DOVE_VARIABLES_change_info_file(DOVE_QUOTED) ")";
constexpr const char* variables_save_data = "(" DOVE_VARIABLES_save_data(DOVE_QUOTED) ")";
#undef DOVE_QUOTED

TEST_F(ProgramBlob, FixedSlotsHoldTheirValues) {
  struct Slot {
    PyObject* const* table;
    int index;
    const char* expected;  // a Python expression
  };
  // Named strings, because the slots below keep pointers into them until the loop ends.
  const std::string source_path = std::string("'") + DOVE_MODULE_SOURCE_PATH + "'";
  const std::string executable = std::string("'") + DOVE_RUNTIME_EXECUTABLE + "'";
  const std::string home = std::string("'") + DOVE_RUNTIME_HOME + "'";
  const Slot slots[] = {
      {constants::global_table, 0, "()"},
      {constants::global_table, 1, "{}"},
      {constants::global_table, 2, "0"},
      {constants::global_table, 3, "1"},
      {constants::global_table, 4, "-1"},
      {constants::global_table, 5, "0.0"},
      {constants::global_table, 6, "-0.0"},
      {constants::global_table, 7, "1.0"},
      {constants::global_table, 8, "-1.0"},
      {constants::global_table, 9, "''"},
      {constants::global_table, 10, "b''"},
      {constants::global_table, 84, executable.c_str()},
      {constants::global_table, 85, home.c_str()},
      {constants::main_table, 69, source_path.c_str()},
      {constants::main_table, 75, "('QtCore', 'QtGui', 'QtWidgets')"},
      {constants::main_table, 80, "('QFileDialog', 'QApplication')"},
      {constants::main_table, 82, "('Ui_MainWindow',)"},
      {constants::main_table, 100, variables_browse_files},
      {constants::main_table, 101, variables_change_info_file},
      {constants::main_table, 103, variables_save_data},
  };
  for (const Slot& slot : slots) {
    SCOPED_TRACE(testing::Message() << (slot.table == constants::global_table ? "global" : "__main__") << " slot "
                                    << slot.index);
    // The type counts as well as the value, so "1" and "1.0" are distinct expectations for slots 3
    // and 7.
    EXPECT_TRUE(same_value(slot.table[slot.index], evaluate(slot.expected).get()));
  }
  // Compared as plain text instead of evaluated, so quotes and line breaks in a docstring need no
  // escaping.
  const std::pair<int, const char*> docstrings[] = {
      {21, DOVE_DOCSTRING_change_info_file},
      {44, DOVE_DOCSTRING_save_data},
      {59, DOVE_DOCSTRING_browse_files},
      {66, DOVE_DOCSTRING_finish},
  };
  for (const auto& [index, text] : docstrings) {
    EXPECT_EQ(utf8_of(constants::main_table[index]), text) << "__main__ slot " << index;
  }
}

}  // namespace
}  // namespace constants_test
