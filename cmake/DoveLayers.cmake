# Each folder of the program is a layer; a target gives its users the headers
# of its own folder, as "<folder>/<header>", and nothing else of the source
# tree. A header of a layer that a target does not link is then not found, so
# an include that reaches up fails to compile instead of slipping in.

# dove_expose_headers(<target> <PUBLIC|INTERFACE>)
function(dove_expose_headers target scope)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# dove_own_target(<target>): warnings are errors in the project's own code
# when DOVE_WERROR is on, and none of its symbols is exported. The executable
# exports the runtime's symbols to extension modules, and only those: one C++
# runtime per process, the shared one Qt and ICU use too.
function(dove_own_target target)
  if(DOVE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The C++ runtime's templates and inline variables that a library's objects
  # instantiate keep the default visibility their headers give them; an
  # executable linked against Qt's libraries, which define some of them too,
  # would export its copies (clang emits more of them than g++). A library's
  # symbols stay the executable's own.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE "LINKER:--exclude-libs=$<TARGET_FILE_NAME:${target}>")
  endif()
endfunction()
