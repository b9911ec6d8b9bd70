# The module's text, app/dove.py, read once by tools/module_text.py:
# - its line list: the statements record these lines, and the tests expect
#   them; the header keeps the C++ names (app::line::<function>::<statement>),
#   the JSON is the tests' copy;
# - its functions: each one's name, first line, parameters, local variables
#   and docstring, as lists for the preprocessor. The blob tool makes the
#   constants that hold them from these lists, and the program its code
#   objects, function objects and the locals' indices.
# Read with Debian's runtime on the build machine, for every build, a
# Windows one included: the blob tool needs the functions too.
set(_dove_text "${PROJECT_SOURCE_DIR}/app/dove.py")
set(DOVE_LINES_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated/dove_app")
set(DOVE_FUNCTIONS_INCLUDE_DIR "${PROJECT_BINARY_DIR}/generated/dove_text")
set(_dove_lines_header "${DOVE_LINES_INCLUDE_DIR}/app/source_lines.h")
set(_dove_functions_header "${DOVE_FUNCTIONS_INCLUDE_DIR}/constants/module_functions.h")
set(DOVE_SOURCE_LINES "${PROJECT_BINARY_DIR}/generated/source_lines.json")
add_custom_command(
  OUTPUT "${_dove_lines_header}" "${DOVE_SOURCE_LINES}" "${_dove_functions_header}"
  COMMAND "${DOVE_RUNTIME_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/module_text.py" "${_dove_text}"
          --header "${_dove_lines_header}" --json "${DOVE_SOURCE_LINES}" --functions "${_dove_functions_header}"
  DEPENDS "${_dove_text}" "${PROJECT_SOURCE_DIR}/tools/module_text.py"
  COMMENT "Reading the lines and functions of app/dove.py"
  VERBATIM)
add_custom_target(dove_module_text DEPENDS "${_dove_lines_header}" "${DOVE_SOURCE_LINES}" "${_dove_functions_header}")
