// Makes `type(f) == types.FunctionType` hold for compiled functions, and the
// same for methods, generators, coroutines and async generators, as code
// that tests a callable's kind by type equality expects.
#pragma once

namespace runtime {

// Replaces the comparison of `type` objects; once per process.
void patch_type_comparison();

}  // namespace runtime
