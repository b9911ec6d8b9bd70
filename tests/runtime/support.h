// Helpers of the runtime-layer tests: the runtime is started once per test
// process; tests evaluate Python text against namespaces they set up.
#pragma once

#include <Python.h>

#include <string>

#include "refs/ref.h"

namespace runtime_test {

using refs::Ref;

// Starts the embedded runtime, fills the global constants table and runs the
// start-up calls of the runtime layer. False, with the error printed, on
// failure.
bool start_runtime();

// Hands the runtime layer the test program's own compiled modules: a plain
// module and a package whose bodies record that they ran.
void register_probe_modules();

// A fresh namespace whose builtins are the runtime's; it may import.
Ref new_namespace();

// A module object named `name` whose globals see the runtime's builtins.
Ref new_module(const char* name);

// Code for a native function with parameters, then locals, named `varnames`
// (a space-separated list), reporting `filename`, first line 10.
Ref new_code(const char* name, int parameter_count, const char* varnames, const char* filename);

// Runs `statements` in `globals` as code of `filename`; the error text
// ("TypeError: ...") if they raise, else an empty string.
std::string run(PyObject* globals, const char* statements, const char* filename = "<string>");

// repr() of the value of `expression`, or "raised TypeError: ..." if it raises.
std::string evaluate(PyObject* globals, const char* expression);

// Takes the pending exception: "TypeError: message", or "" if none is set.
std::string take_error_text();

std::string text_of(PyObject* object);  // str(object)

// The module `name`, imported if need be.
Ref module(const char* name);

}  // namespace runtime_test
