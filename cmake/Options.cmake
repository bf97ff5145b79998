# Language level, warnings and sanitizer builds.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Werror)

# Off: only the programs, the stand-ins and the install rules, so a build for the demo or the
# package needs no test or benchmark library (GoogleTest, Google Benchmark, libcurl).
option(PLOVET_BUILD_TESTS "Build the tests and benchmarks" ON)

set(PLOVET_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
# Sanitizer builds keep full debug information for their reports, compressed (-gz): it is most of
# what these build trees write to disk, and the sanitizers' symbolizer reads it compressed.
if(NOT PLOVET_SANITIZE STREQUAL "")
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
if(PLOVET_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(PLOVET_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PLOVET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown PLOVET_SANITIZE value: ${PLOVET_SANITIZE}")
endif()

# libFuzzer targets (fuzz/): a separate build configured with clang, for example
#   cmake -S . -B build/fuzz -G Ninja -DPLOVET_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14
# Everything is instrumented for coverage, ASan and UBSan; only the fuzz targets link libFuzzer's main.
option(PLOVET_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)
if(PLOVET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLOVET_FUZZ needs clang (for example -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(NOT PLOVET_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PLOVET_FUZZ brings its own sanitizers; leave PLOVET_SANITIZE empty")
  endif()
  # The g++ builds hold the code to -Werror; clang's own extra warnings are only shown here.
  add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -Wno-error)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# With no build type asked for, the product builds are optimised and keep their symbols for
# profiling (RelWithDebInfo: -O2 -g -DNDEBUG; nothing in the code relies on assert). Sanitizer and
# fuzz builds stay unoptimised Debug builds, as debuggable as before and with test times unchanged.
if(NOT CMAKE_BUILD_TYPE)
  if(PLOVET_SANITIZE OR PLOVET_FUZZ)
    set(CMAKE_BUILD_TYPE Debug)
  else()
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
endif()
