# SPDX-License-Identifier: MIT
# Configures the project in SCRATCH with paths and options that the
# configure step must refuse, each with a message that says what to pass,
# and once with a path that it takes and names.
# cmake -DSOURCE=... -DSCRATCH=... -DCOMPILER=... -P configure_refusals.cmake
cmake_minimum_required(VERSION 3.25)
string(ASCII 9 tab)
string(ASCII 127 delete)
set(cases "" "relative/dump.txt" "~/dump.txt" "/data/" "/da${tab}ta.txt" "/da${delete}ta.txt")
set(failed "")
function(configure out_status out_output)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}"
                          "-DCMAKE_CXX_COMPILER=${COMPILER}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()
foreach(path IN LISTS cases)
  configure(status output "-DWIKI_DUMP_PATH=${path}")
  if(status EQUAL 0 OR NOT output MATCHES "-DWIKI_DUMP_PATH=/absolute/path/of/the/dump.txt")
    string(APPEND failed "WIKI_DUMP_PATH=\"${path}\" was not refused as it should be:\n${output}\n")
  endif()
endforeach()
if(NOT COMPILER MATCHES "clang")
  configure(status output "-DWIKI_DUMP_PATH=/data/dump.txt" -DBUILD_TESTING=ON -DBUILD_FUZZERS=ON)
  if(status EQUAL 0 OR NOT output MATCHES "fuzz preset")
    string(APPEND failed "BUILD_FUZZERS with ${COMPILER} was not refused:\n${output}\n")
  endif()
endif()
configure(status output "-DWIKI_DUMP_PATH=/data/a \"b\" $HOME.txt")
if(NOT status EQUAL 0 OR NOT output MATCHES "-- line_scanner reads /data/a \"b\" \\$HOME.txt\n")
  string(APPEND failed "a good path was refused or not named:\n${output}\n")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
