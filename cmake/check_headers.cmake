# SPDX-License-Identifier: MIT
# Every header under src/ parses alone, but record_loop.h, which belongs in
# an implementation's file; record_loop.h includes nothing, and in each
# implementation's file nothing but record_loop.h is included past the start
# of its target region, so that no code it uses is first built for that
# target and shared with the others.
# cmake -DSOURCE=... -DCOMPILER=... -DIMPLEMENTATIONS=a;b -P check_headers.cmake
cmake_minimum_required(VERSION 3.25)
set(dir "${SOURCE}/src/line_scanner")
set(failed "")
file(GLOB headers "${dir}/*.h")
list(REMOVE_ITEM headers "${dir}/record_loop.h")
foreach(header IN LISTS headers)
  execute_process(COMMAND "${COMPILER}" -x c++ -std=c++17 -fsyntax-only -fopenmp -I "${dir}"
                          "${header}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(APPEND failed "${header} does not parse alone:\n${output}\n")
  endif()
endforeach()

file(STRINGS "${dir}/record_loop.h" lines REGEX "^#[ \t]*include")
if(lines)
  string(APPEND failed "record_loop.h includes what its implementations must include first: ${lines}\n")
endif()
foreach(name IN LISTS IMPLEMENTATIONS)
  file(STRINGS "${dir}/${name}.cpp" lines)
  set(past_start FALSE)
  set(loops 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#pragma (GCC target|clang attribute push)|^namespace line_scanner::")
      set(past_start TRUE)
    elseif(line MATCHES "^#[ \t]*include[ \t]*[<\"]([^>\"]+)")
      if(CMAKE_MATCH_1 STREQUAL "record_loop.h")
        math(EXPR loops "${loops} + 1")
      elseif(past_start)
        string(APPEND failed "${name}.cpp includes ${CMAKE_MATCH_1} inside its target region\n")
      endif()
    endif()
  endforeach()
  if(NOT loops EQUAL 1)
    string(APPEND failed "${name}.cpp includes record_loop.h ${loops} times\n")
  endif()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
