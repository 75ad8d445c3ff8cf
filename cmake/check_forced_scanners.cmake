# SPDX-License-Identifier: MIT
# The scanner holds the code of every implementation of the table, and each
# scanner built with one implementation alone holds that one's and no
# other's: told by the functions of each implementation's namespace.
# cmake -DIMPLEMENTATIONS=a;b -DSCANNER=... -DFORCED_SCANNER=prefix -P check_forced_scanners.cmake
cmake_minimum_required(VERSION 3.25)
find_program(NM nm REQUIRED)
set(failed "")

# The implementations whose code `file` holds.
function(held_by file out)
  execute_process(COMMAND ${NM} -C "${file}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm cannot read ${file}")
  endif()
  string(REGEX MATCHALL " [TtWw] line_scanner::[a-z0-9_]+::work\\(" works "${symbols}")
  set(held "")
  foreach(work IN LISTS works)
    string(REGEX REPLACE ".*line_scanner::([a-z0-9_]+)::work.*" "\\1" name "${work}")
    list(APPEND held ${name})
  endforeach()
  list(REMOVE_DUPLICATES held)
  list(SORT held)
  set(${out} "${held}" PARENT_SCOPE)
endfunction()

set(all ${IMPLEMENTATIONS})
list(SORT all)
held_by("${SCANNER}" held)
if(NOT held STREQUAL all)
  string(APPEND failed "${SCANNER} holds the code of [${held}], not of every row [${all}]\n")
endif()
foreach(row IN LISTS IMPLEMENTATIONS)
  held_by("${FORCED_SCANNER}${row}" held)
  if(NOT held STREQUAL row)
    string(APPEND failed "${FORCED_SCANNER}${row} holds the code of [${held}], not of ${row} alone\n")
  endif()
endforeach()
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "${failed}")
endif()
