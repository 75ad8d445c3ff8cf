# SPDX-License-Identifier: MIT
# Every header under src/ parses alone; the AVX2 region is opened once and
# closed once, and holds the headers of per_implementation/ alone; and those
# include nothing where implementations.h includes them, so that nothing
# they use is first built inside the region and shared with the baseline.
# cmake -DSOURCE=... -DCOMPILER=... -P check_headers.cmake
cmake_minimum_required(VERSION 3.25)
set(dir "${SOURCE}/src/line_scanner")
set(failed "")
file(GLOB headers "${dir}/*.h" "${dir}/per_implementation/*.h")
foreach(header IN LISTS headers)
  execute_process(COMMAND "${COMPILER}" -x c++ -std=c++17 -fsyntax-only -fopenmp -I "${dir}"
                          "${header}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(APPEND failed "${header} does not parse alone:\n${output}\n")
  endif()
endforeach()

file(GLOB per_implementation RELATIVE "${dir}" "${dir}/per_implementation/*.h")
if(per_implementation STREQUAL "")
  string(APPEND failed "${dir}/per_implementation holds no header\n")
endif()
file(STRINGS "${dir}/implementations.h" lines)
set(in_region FALSE)
set(opened 0)
set(closed 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^LINE_SCANNER_BEGIN_AVX2_REGION")
    math(EXPR opened "${opened} + 1")
    set(in_region TRUE)
  elseif(line MATCHES "^LINE_SCANNER_END_AVX2_REGION")
    math(EXPR closed "${closed} + 1")
    set(in_region FALSE)
  elseif(in_region AND line MATCHES "^#[ \t]*include[ \t]*[<\"]([^>\"]+)")
    if(NOT CMAKE_MATCH_1 IN_LIST per_implementation)
      string(APPEND failed "implementations.h includes ${CMAKE_MATCH_1} inside the AVX2 region, "
                           "where only the headers of per_implementation/ belong\n")
    endif()
  endif()
endforeach()
if(NOT opened EQUAL 1 OR NOT closed EQUAL 1 OR in_region)
  string(APPEND failed "implementations.h opens the AVX2 region ${opened} times and closes it "
                       "${closed} times\n")
endif()

# In those headers, every #include stands in the block for reading them alone.
foreach(name IN LISTS per_implementation)
  file(STRINGS "${dir}/${name}" lines)
  set(alone FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#if !defined\\(LINE_SCANNER_IMPLEMENTATION\\)")
      set(alone TRUE)
    elseif(line MATCHES "^#endif")
      set(alone FALSE)
    elseif(NOT alone AND line MATCHES "^#[ \t]*include")
      string(APPEND failed "${name} includes where implementations.h includes it: ${line}\n")
    endif()
  endforeach()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
