# The Windows build (mingw-w64, cmake/toolchains/). The system's oleaut32 and
# ole32 are the OLE Automation layer here, so ours is not built: the headers
# of include/windows stand in for include/platform's, include the system's,
# and add what the layer has beyond them. The automation kit is ours on both
# platforms and is built on the system's headers.
#
# Test programs are not registered with CTest: they run under Wine, through
# scripts/test-windows, from the list this file writes.

add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
add_compile_options(-Wall -Wextra)
# Loops over text and array elements are vectorised wherever the vectoriser
# reckons it pays, as at -O3 (at -O2 GCC takes only loops that need no scalar
# remainder, which few of ours are).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fvect-cost-model=dynamic)
endif()

# What code written against the layer links on Windows: the system's
# automation libraries behind the stand-in headers, and the automation kit.
add_library(quillmere-automation STATIC
  src/platform/typeinfo.cpp
  src/platform/dispatch.cpp
)
target_include_directories(quillmere-automation PUBLIC
  ${PROJECT_SOURCE_DIR}/include/windows ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(quillmere-automation PUBLIC oleaut32 ole32 uuid rpcrt4)

add_library(quillmere-platform INTERFACE)
target_link_libraries(quillmere-platform INTERFACE quillmere-automation)

if(BUILD_TESTING)
  # GoogleTest from Debian's sources, built with this toolchain.
  set(QUILLMERE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLMERE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # quillmere_test(NAME SOURCES... LIBS ...): one GoogleTest program, listed
  # in windows-tests.txt for the Wine runner.
  function(quillmere_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    set_property(GLOBAL APPEND PROPERTY QUILLMERE_WINDOWS_TESTS "$<TARGET_FILE:${name}>")
  endfunction()

  # Further test folders go here, before the list is written.
  add_subdirectory(tests/platform)

  get_property(tests GLOBAL PROPERTY QUILLMERE_WINDOWS_TESTS)
  list(JOIN tests "\n" tests)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${tests}\n")
endif()
