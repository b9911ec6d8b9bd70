# The embedded runtime: Debian's CPython 3.11, never whatever python3 is first
# on PATH. Both settings are build settings baked into the executable.
set(DOVE_RUNTIME_HOME "/usr" CACHE PATH "Installation directory of the embedded runtime")
set(DOVE_RUNTIME_EXECUTABLE "/usr/bin/python3.11" CACHE FILEPATH "Interpreter executable of the embedded runtime")
# The installed program keeps everything it loads in one folder of its own
# under the prefix; bin/ holds a link to the executable there.
set(DOVE_INSTALL_PROGRAM_DIR "lib/dove" CACHE STRING "The installed program's folder, relative to the prefix")
# The module's text, app/dove.py, as the build places it. The code objects
# name the text the program will find, so a traceback shows the very text the
# lines were read from: the build's copy, or for a build made to be installed
# (the package's) the installed one.
option(DOVE_FOR_INSTALL "Name the installed module text in tracebacks rather than the build's copy" OFF)
set(DOVE_MODULE_TEXT "${PROJECT_BINARY_DIR}/dove.py")
if(DOVE_FOR_INSTALL)
  set(DOVE_MODULE_SOURCE_PATH "${CMAKE_INSTALL_PREFIX}/${DOVE_INSTALL_PROGRAM_DIR}/dove.py")
else()
  set(DOVE_MODULE_SOURCE_PATH "${DOVE_MODULE_TEXT}")
endif()

# Without the program the settings still name the runtime in the constants
# blob, and Debian's runtime on the build machine runs the test scripts.
if(NOT DOVE_WITH_RUNTIME)
  return()
endif()

set(DOVE_RUNTIME_LINKAGE "static" CACHE STRING
  "How the program's executables link the runtime: static, as Debian's own interpreter does, or shared")
set_property(CACHE DOVE_RUNTIME_LINKAGE PROPERTY STRINGS static shared)

execute_process(
  COMMAND "${DOVE_RUNTIME_EXECUTABLE}" -c
          "import sysconfig as s; print(s.get_paths()['include']); print(s.get_config_var('LIBDIR')); print(s.get_config_var('LDLIBRARY')); print(s.get_config_var('LIBPL') + '/' + s.get_config_var('LIBRARY')); print(' '.join(s.get_config_var(v) for v in ('MODLIBS', 'LIBS', 'SYSLIBS')))"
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
list(GET _dove_runtime_info 3 DOVE_RUNTIME_STATIC_LIBRARY)
list(GET _dove_runtime_info 4 _dove_runtime_static_deps)
separate_arguments(_dove_runtime_static_deps UNIX_COMMAND "${_dove_runtime_static_deps}")
list(REMOVE_DUPLICATES _dove_runtime_static_deps)
set(DOVE_RUNTIME_LIBRARY "${_dove_runtime_libdir}/${_dove_runtime_ldlibrary}")
if(NOT EXISTS "${DOVE_RUNTIME_INCLUDE_DIR}/Python.h" OR NOT EXISTS "${DOVE_RUNTIME_LIBRARY}")
  message(FATAL_ERROR "runtime development files missing (install libpython3.11-dev)")
endif()

# Headers only: libraries use this, and each executable chooses a linkage.
add_library(dove_runtime_api INTERFACE)
target_include_directories(dove_runtime_api SYSTEM INTERFACE "${DOVE_RUNTIME_INCLUDE_DIR}")
target_compile_definitions(dove_runtime_api INTERFACE PY_SSIZE_T_CLEAN)

# The shared runtime library: test and benchmark executables.
add_library(dove_runtime_shared INTERFACE)
target_link_libraries(dove_runtime_shared INTERFACE dove_runtime_api "${DOVE_RUNTIME_LIBRARY}")

# The program's executables. Debian's interpreter links its runtime
# statically, which saves the position-independent code's cost on every
# call; the executable exports the runtime's symbols to extension modules.
add_library(dove_runtime_embed INTERFACE)
if(DOVE_RUNTIME_LINKAGE STREQUAL "static")
  if(NOT EXISTS "${DOVE_RUNTIME_STATIC_LIBRARY}")
    message(FATAL_ERROR "static runtime library missing: ${DOVE_RUNTIME_STATIC_LIBRARY}")
  endif()
  target_link_libraries(dove_runtime_embed INTERFACE dove_runtime_api "${DOVE_RUNTIME_STATIC_LIBRARY}"
    ${_dove_runtime_static_deps})
  target_link_options(dove_runtime_embed INTERFACE -no-pie
    "-Wl,--dynamic-list=${CMAKE_CURRENT_LIST_DIR}/runtime_exports.list")
else()
  target_link_libraries(dove_runtime_embed INTERFACE dove_runtime_shared)
endif()
message(STATUS "Embedded runtime: ${DOVE_RUNTIME_EXECUTABLE}, linked ${DOVE_RUNTIME_LINKAGE}")
