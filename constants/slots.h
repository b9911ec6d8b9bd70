// Names of the slots of the constants tables. The sections are declared once,
// in global_section.inc and main_section.inc; the blob encoder reads the same
// files, so a slot's name and its index in the blob cannot drift apart.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace constants {

enum class Global : std::uint16_t {
#define DOVE_CONSTANT(slot, value) slot,
#include "constants/global_section.inc"
#undef DOVE_CONSTANT
};

enum class Main : std::uint16_t {
#define DOVE_CONSTANT(slot, value) slot,
#include "constants/main_section.inc"
#undef DOVE_CONSTANT
};

inline constexpr std::size_t global_slot_count = 0
#define DOVE_CONSTANT(slot, value) +1
#include "constants/global_section.inc"
#undef DOVE_CONSTANT
    ;

inline constexpr std::size_t main_slot_count = 0
#define DOVE_CONSTANT(slot, value) +1
#include "constants/main_section.inc"
#undef DOVE_CONSTANT
    ;

// The launcher, the runtime layer and the module body agree on these indices.
static_assert(global_slot_count == 86);
static_assert(main_slot_count == 166);
static_assert(static_cast<int>(Global::name_dunder_file) == 19);
static_assert(static_cast<int>(Global::runtime_executable) == 84);
static_assert(static_cast<int>(Global::runtime_home) == 85);
static_assert(static_cast<int>(Main::doc_change_info_file) == 21);
static_assert(static_cast<int>(Main::doc_save_data) == 44);
static_assert(static_cast<int>(Main::doc_browse_files) == 59);
static_assert(static_cast<int>(Main::doc_finish) == 66);
static_assert(static_cast<int>(Main::module_source_path) == 69);
static_assert(static_cast<int>(Main::name_dunder_file) == 70);
static_assert(static_cast<int>(Main::fromlist_pyqt6) == 75);
static_assert(static_cast<int>(Main::fromlist_pyqt5) == 80);
static_assert(static_cast<int>(Main::fromlist_ui_main) == 82);
static_assert(static_cast<int>(Main::varnames_browse_files) == 100);
static_assert(static_cast<int>(Main::varnames_change_info_file) == 101);
static_assert(static_cast<int>(Main::varnames_save_data) == 103);

// The tables the launcher fills at start-up; slots are pinned, never freed.
extern PyObject* global_table[global_slot_count];
extern PyObject* main_table[main_slot_count];

// Borrowed references: constants live as long as the process.
inline PyObject* get(Global slot) { return global_table[static_cast<std::size_t>(slot)]; }
inline PyObject* get(Main slot) { return main_table[static_cast<std::size_t>(slot)]; }

}  // namespace constants
