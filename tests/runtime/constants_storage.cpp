// Storage of the constants tables for a build without the constants library.
#include "constants/slots.h"

namespace constants {

PyObject* global_table[global_slot_count];
PyObject* main_table[main_slot_count];

}  // namespace constants
