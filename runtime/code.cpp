#include "runtime/code.h"

#include "constants/slots.h"
#include "refs/ref.h"

namespace runtime {

using refs::Ref;

namespace {

// One RESUME instruction (opcode 151, argument 0). The code never runs, but
// frames of native code stand on it: a frame counts as started only at its
// first traceable instruction, and inspect and traceback look up the
// position of the instruction a frame or traceback entry stands on. With no
// instruction at all that lookup runs off the end of co_positions().
constexpr char resume_instruction[] = "\x97\x00";
// One location entry, "no location" for one code unit, so position lookups
// report no line and callers fall back to f_lineno / tb_lineno.
constexpr char no_location_entry[] = "\xf8";

}  // namespace

PyCodeObject* make_code(const CodeSpec& shape) {
  PyObject* empty_tuple = constants::get(constants::Global::empty_tuple);
  PyObject* empty_bytes = constants::get(constants::Global::empty_bytes);
  Ref bytecode = Ref::steal(PyBytes_FromStringAndSize(resume_instruction, 2));
  Ref line_table = Ref::steal(PyBytes_FromStringAndSize(no_location_entry, 1));
  if (!bytecode || !line_table) {
    return nullptr;
  }
  int local_count = static_cast<int>(PyTuple_GET_SIZE(shape.varnames.get()));
  return PyCode_NewWithPosOnlyArgs(shape.parameter_count, 0, 0, local_count, 0, shape.flags, bytecode.get(),
                                   empty_tuple, empty_tuple, shape.varnames.get(), empty_tuple, empty_tuple,
                                   shape.filename.get(), shape.name.get(), shape.name.get(), shape.first_line,
                                   line_table.get(), empty_bytes);
}

}  // namespace runtime
