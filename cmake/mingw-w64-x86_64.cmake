# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, the
# "posix" ones, whose C++ runtime has std::thread (the archive's verifier
# threads need it):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# ./test-windows installs them and runs the tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_dove_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_dove_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dove_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_dove_mingw}-windres)

# Libraries and headers for the target only (zlib from libz-mingw-w64-dev);
# programs such as the build's Python come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_dove_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables that start on their own: the C and C++ runtimes, winpthreads and
# zlib linked in, no DLL to find beside them.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs (the blob tool during the build, the tests) run under Wine,
# in a Wine prefix of the build folder's own, quiet, and without the .NET and
# HTML engines a new prefix would offer to download.
find_program(DOVE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(DOVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml=" "${DOVE_WINE}")
endif()
