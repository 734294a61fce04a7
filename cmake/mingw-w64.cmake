# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so
# std::thread and the C++ run-time's locks work), linked statically so the
# programs need no mingw DLLs at run time.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's header-only libraries, without the rest of /usr/include (whose
# Linux headers would shadow mingw's): a folder holding links to them only.
set(KELV_CROSS_INCLUDE "${CMAKE_BINARY_DIR}/cross-include")
file(MAKE_DIRECTORY "${KELV_CROSS_INCLUDE}")
foreach(library boost nlohmann)
  if(NOT EXISTS "${KELV_CROSS_INCLUDE}/${library}")
    file(CREATE_LINK "/usr/include/${library}" "${KELV_CROSS_INCLUDE}/${library}" SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM "${KELV_CROSS_INCLUDE}")
