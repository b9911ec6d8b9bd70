# The embedded runtime: Debian's CPython 3.11, never whatever python3 is first
# on PATH. Both settings are build settings baked into the executable.
set(DOVE_RUNTIME_HOME "/usr" CACHE PATH "Installation directory of the embedded runtime")
set(DOVE_RUNTIME_EXECUTABLE "/usr/bin/python3.11" CACHE FILEPATH "Interpreter executable of the embedded runtime")
set(DOVE_MODULE_SOURCE_PATH "${PROJECT_SOURCE_DIR}/app/dove.py")

execute_process(
  COMMAND "${DOVE_RUNTIME_EXECUTABLE}" -c
          "import sysconfig as s; print(s.get_paths()['include']); print(s.get_config_var('LIBDIR')); print(s.get_config_var('LDLIBRARY'))"
  OUTPUT_VARIABLE _dove_runtime_info
  RESULT_VARIABLE _dove_runtime_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _dove_runtime_rc EQUAL 0)
  message(FATAL_ERROR "cannot query the runtime at ${DOVE_RUNTIME_EXECUTABLE}")
endif()
string(REPLACE "\n" ";" _dove_runtime_info "${_dove_runtime_info}")
list(GET _dove_runtime_info 0 DOVE_RUNTIME_INCLUDE_DIR)
list(GET _dove_runtime_info 1 _dove_runtime_libdir)
list(GET _dove_runtime_info 2 _dove_runtime_ldlibrary)
set(DOVE_RUNTIME_LIBRARY "${_dove_runtime_libdir}/${_dove_runtime_ldlibrary}")
if(NOT EXISTS "${DOVE_RUNTIME_INCLUDE_DIR}/Python.h" OR NOT EXISTS "${DOVE_RUNTIME_LIBRARY}")
  message(FATAL_ERROR "runtime development files missing (install libpython3.11-dev)")
endif()

add_library(dove_runtime_api INTERFACE)
target_include_directories(dove_runtime_api SYSTEM INTERFACE "${DOVE_RUNTIME_INCLUDE_DIR}")
target_link_libraries(dove_runtime_api INTERFACE "${DOVE_RUNTIME_LIBRARY}")
target_compile_definitions(dove_runtime_api INTERFACE PY_SSIZE_T_CLEAN)
message(STATUS "Embedded runtime: ${DOVE_RUNTIME_EXECUTABLE} (${DOVE_RUNTIME_LIBRARY})")
