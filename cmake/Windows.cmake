# What the Windows build needs beside the toolchain: the cross-built
# libraries, GoogleTest built from source, and which areas build so far.

# Plain variables, not cache entries: a build tree configured earlier takes
# up a longer list at its next configure.
set(VRAX_WINDOWS_AREAS shared gwnum CpuVrax VraxAutoUpdate VraxMemtest VramCheck graphics VRAXGPU controller)
set(VRAX_WINDOWS_TEST_AREAS platform libraries sealing memtest autoupdate vramcheck gwnum gwcore cputorture cpuscore host gpu3d)
set(VRAX_WINDOWS_TOOLS gpu-bench)

# scripts/win-third-party.sh installs libcrypto and hwloc here, static.
set(VRAX_THIRD_PARTY_PREFIX ${CMAKE_BINARY_DIR}/third-party/prefix CACHE PATH
    "prefix of the cross-built OpenSSL and hwloc")
list(APPEND CMAKE_FIND_ROOT_PATH ${VRAX_THIRD_PARTY_PREFIX})

set(OPENSSL_ROOT_DIR ${VRAX_THIRD_PARTY_PREFIX})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
# A static libcrypto needs the system libraries it calls.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 gdi32 crypt32 bcrypt)

# The same target name as the pkg-config one on Linux.
find_path(HWLOC_INCLUDE_DIR hwloc.h REQUIRED)
find_library(HWLOC_LIBRARY NAMES libhwloc.a hwloc REQUIRED)
add_library(PkgConfig::HWLOC INTERFACE IMPORTED)
set_target_properties(PkgConfig::HWLOC PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${HWLOC_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${HWLOC_LIBRARY};gdi32;Threads::Threads")

# The Khronos OpenCL headers are plain C and the same for every system, but
# Debian keeps them in /usr/include, which must stay out of a cross build's
# search: the CL directory alone is linked into the build tree.
set(_cl_headers ${CMAKE_BINARY_DIR}/opencl-headers)
if(NOT EXISTS ${_cl_headers}/CL/cl.h)
  if(NOT EXISTS /usr/include/CL/cl.h)
    message(FATAL_ERROR "the OpenCL headers are missing: install opencl-headers")
  endif()
  file(MAKE_DIRECTORY ${_cl_headers})
  file(CREATE_LINK /usr/include/CL ${_cl_headers}/CL SYMBOLIC)
endif()
set(VRAX_OPENCL_INCLUDE_DIR ${_cl_headers} CACHE PATH "directory holding CL/cl.h")

# Debian's GoogleTest sources build for mingw as they are.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(_t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_t})
    add_library(GTest::${_t} ALIAS ${_t})
  endif()
endforeach()

# Tests are listed when ctest runs (under Wine), not while building, so the
# build itself needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
