# The Windows build (mingw-w64, cmake/toolchains/). The system's oleaut32 and
# ole32 are the OLE Automation layer here, so ours is not built: the headers
# of include/windows stand in for include/platform's, include the system's,
# and add what the layer has beyond them. The automation kit is ours on both
# platforms and is built on the system's headers.
#
# Test programs are not registered with CTest: they run under Wine, through
# scripts/test-windows, from the list this file writes.

add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# Everything links the Universal CRT, as python3XY.dll does (python.org's
# builds and tools/windows-python alike): one C runtime in the process, so
# that the library's C streams, the descriptors Python's os module and
# subprocess use, and a test's redirections are the same ones. Debian's
# mingw-w64 links msvcrt.dll by default: the compiler driver's link rules are
# rewritten to name the UCRT's import library, and the headers are told.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs OUTPUT_VARIABLE driver_rules COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "-lmoldname -lmingwex -lmsvcrt -lkernel32" "-lucrt -lmingwex -lucrt -lkernel32" ucrt_rules "${driver_rules}")
if(ucrt_rules STREQUAL driver_rules)
  message(FATAL_ERROR "The compiler driver's link rules do not name msvcrt where expected; cannot switch to the UCRT")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/link-rules-ucrt "${ucrt_rules}")
add_compile_definitions(_UCRT)
add_link_options(-specs=${CMAKE_BINARY_DIR}/link-rules-ucrt)
# The static winpthread calls _setjmp, which msvcrt.dll has and the UCRT
# names __intrinsic_setjmp.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(-Wl,--defsym,_setjmp=__intrinsic_setjmp)
else()
  add_link_options(-Wl,--defsym,__setjmp=___intrinsic_setjmp)
  # The prebuilt libstdc++ and winpthread were made with msvcrt's 32-bit
  # time_t, which the UCRT's headers would make 64-bit: the structures passed
  # between them (the timespec of sleep_for, of timed waits) must agree.
  add_compile_definitions(_USE_32BIT_TIME_T)
endif()
# Every target sees the stand-ins before the layer's own headers.
include_directories(BEFORE ${PROJECT_SOURCE_DIR}/include/windows)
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
  src/platform/enumerator.cpp
)
target_include_directories(quillmere-automation PUBLIC
  ${PROJECT_SOURCE_DIR}/include/windows ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(quillmere-automation PUBLIC oleaut32 ole32 uuid rpcrt4)

add_library(quillmere-platform INTERFACE)
target_link_libraries(quillmere-platform INTERFACE quillmere-automation)

# The interpreter: a Windows CPython of tools/windows-python, built once per
# machine and version and kept outside the clone (cached.sh says where),
# unless one is named. The library is built for that one minor version: it
# imports python3XY.dll and looks for the installation registered as 3.XY.
set(QUILLMERE_WINDOWS_PYTHON_VERSION 3.11 CACHE STRING
  "The Python minor version quillmere.dll is built for (3.11 or 3.13), when QUILLMERE_WINDOWS_PYTHON names none")
set(QUILLMERE_WINDOWS_PYTHON "" CACHE PATH "A Windows CPython (python3XY.dll, include/, libs/) to build against")
set(python ${QUILLMERE_WINDOWS_PYTHON})
if(python)
  # The version is the one of the DLL the folder holds.
  file(GLOB python_dlls RELATIVE ${python} ${python}/python3[0-9]*.dll)
  list(LENGTH python_dlls count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${python} should hold exactly one python3XY.dll; it holds: ${python_dlls}")
  endif()
  string(REGEX REPLACE "^python3([0-9]+)\\.dll$" "3.\\1" python_version "${python_dlls}")
else()
  set(python_version ${QUILLMERE_WINDOWS_PYTHON_VERSION})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ARCH=${CMAKE_SYSTEM_PROCESSOR} PYTHON_VERSION=${python_version}
      ${PROJECT_SOURCE_DIR}/tools/windows-python/cached.sh
    OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
string(REPLACE "." "" python_nodot ${python_version})
set(QUILLMERE_PYTHON_DLL python${python_nodot}.dll)
if(NOT EXISTS ${python}/${QUILLMERE_PYTHON_DLL} OR NOT EXISTS ${python}/libs/python${python_nodot}.def)
  message(FATAL_ERROR "${python} holds no Windows CPython ${python_version} built by tools/windows-python")
endif()
set(QUILLMERE_PYTHON_HOME ${python})
set(QUILLMERE_PYTHON_VERSION ${python_version})
message(STATUS "Windows CPython ${python_version}: ${python}")
add_library(quillmere-interpreter INTERFACE)
target_include_directories(quillmere-interpreter INTERFACE ${python}/include)

# The library imports python3XY.dll delayed (see src/CMakeLists.txt). The
# import library is made in the build folder under a fixed name, the same for
# every version: dlltool names the imports' descriptor after it, and start-up
# refers to that name.
set(delayed ${CMAKE_BINARY_DIR}/libpython-delayed.a)
add_custom_command(OUTPUT ${delayed}
  COMMAND ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool -d ${python}/libs/python${python_nodot}.def
    -D ${QUILLMERE_PYTHON_DLL} -y libpython-delayed.a
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DEPENDS ${python}/libs/python${python_nodot}.def VERBATIM)
add_custom_target(python-delayed-imports DEPENDS ${delayed})
add_library(quillmere-interpreter-delayed INTERFACE)
add_dependencies(quillmere-interpreter-delayed python-delayed-imports)
target_link_libraries(quillmere-interpreter-delayed INTERFACE ${delayed} delayimp)

add_subdirectory(src)
# The type library VBA references, beside the DLL (the tests read it there,
# the release zip ships it). widl: scripts/install-deps windows.
find_program(QUILLMERE_WIDL widl REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(widl_target --win64)
else()
  set(widl_target --win32)
endif()
set(typelib ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/quillmere.tlb)
add_custom_command(OUTPUT ${typelib}
  COMMAND ${QUILLMERE_WIDL} ${widl_target} -t -o ${typelib} ${PROJECT_SOURCE_DIR}/tools/windows-release/quillmere.idl
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/windows-release/quillmere.idl VERBATIM)
add_custom_target(quillmere-typelib ALL DEPENDS ${typelib})
# The README's quick-start host, linked against the DLL as a Windows host is;
# scripts/windows runs it.
add_executable(quillmere-quickstart tests/install/quickstart.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The DLL exports plain names (as VBA's Declare finds them); a 32-bit host
  # compiled against the header asks for the stdcall names (PyEval@20), which
  # this import library binds to the plain ones.
  set(stdcall_imports ${CMAKE_BINARY_DIR}/libquillmere-stdcall.dll.a)
  add_custom_command(OUTPUT ${stdcall_imports}
    COMMAND ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool -d ${PROJECT_SOURCE_DIR}/src/quillmere-stdcall.def
      -D quillmere.dll -k -l ${stdcall_imports}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/quillmere-stdcall.def VERBATIM)
  add_custom_target(quillmere-stdcall-imports DEPENDS ${stdcall_imports})
  add_dependencies(quillmere-quickstart quillmere-stdcall-imports quillmere)
  target_include_directories(quillmere-quickstart PRIVATE ${PROJECT_SOURCE_DIR}/include/windows ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(quillmere-quickstart PRIVATE ${stdcall_imports} oleaut32 ole32)
else()
  target_link_libraries(quillmere-quickstart PRIVATE quillmere)
endif()
add_subdirectory(tests/support)
add_subdirectory(demo)

# The benchmarks, on request (scripts/bench windows): Google Benchmark from
# Debian's sources (tools/benchmark-source.sh fetches them), built with this
# toolchain. Their floors call the interpreter through the C API, so they
# import python3XY.dll directly, from an import library made here; the DLL is
# found on the search path Wine is given, and quillmere.dll then uses the one
# already loaded.
option(QUILLMERE_BENCHMARKS "Build the benchmarks (needs QUILLMERE_BENCHMARK_SOURCE)" OFF)
if(QUILLMERE_BENCHMARKS)
  set(QUILLMERE_BENCHMARK_SOURCE "" CACHE PATH "Google Benchmark sources to build for Windows")
  if(NOT EXISTS ${QUILLMERE_BENCHMARK_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "QUILLMERE_BENCHMARK_SOURCE (${QUILLMERE_BENCHMARK_SOURCE}) holds no Google Benchmark sources")
  endif()
  foreach(setting BENCHMARK_ENABLE_TESTING BENCHMARK_ENABLE_GTEST_TESTS BENCHMARK_ENABLE_INSTALL
      BENCHMARK_INSTALL_DOCS BENCHMARK_ENABLE_WERROR BENCHMARK_ENABLE_LTO)
    set(${setting} OFF CACHE BOOL "" FORCE)
  endforeach()
  # It is built as the prebuilt libstdc++ was: its file streams are inline
  # code over that library's, and the UCRT's headers give their state another
  # size (the vtables would place the stream's base elsewhere than the inline
  # code does). Its TCHAR calls of the system expect the ANSI forms, too:
  # without _UCRT and UNICODE.
  get_directory_property(definitions COMPILE_DEFINITIONS)
  set(plain ${definitions})
  list(REMOVE_ITEM plain _UCRT UNICODE _UNICODE)
  set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${plain}")
  add_subdirectory(${QUILLMERE_BENCHMARK_SOURCE} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  set(imports ${CMAKE_BINARY_DIR}/libpython${python_nodot}.dll.a)
  add_custom_command(OUTPUT ${imports}
    COMMAND ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool -d ${python}/libs/python${python_nodot}.def
      -D ${QUILLMERE_PYTHON_DLL} -l ${imports}
    DEPENDS ${python}/libs/python${python_nodot}.def VERBATIM)
  add_custom_target(python-imports DEPENDS ${imports})
  add_library(quillmere-interpreter-imports INTERFACE)
  add_dependencies(quillmere-interpreter-imports python-imports)
  target_link_libraries(quillmere-interpreter-imports INTERFACE quillmere-interpreter ${imports})
  add_subdirectory(bench)
endif()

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
  add_subdirectory(tests/host)

  get_property(tests GLOBAL PROPERTY QUILLMERE_WINDOWS_TESTS)
  list(JOIN tests "\n" tests)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-tests.txt CONTENT "${tests}\n")
endif()
