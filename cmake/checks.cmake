# SPDX-License-Identifier: MIT
# The project-wide checks of the test preset, beside the tests: formatting,
# clang-tidy, the headers, the manual page, the install, the configure step's refusals, and
# a smoke run of the benchmark.
find_program(CLANG_FORMAT clang-format REQUIRED)
find_program(CLANG_TIDY clang-tidy REQUIRED)
find_program(GROFF groff REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(src ${PROJECT_SOURCE_DIR})
file(GLOB sources CONFIGURE_DEPENDS ${src}/src/line_scanner/*.cpp ${src}/src/line_scanner/*.h
     ${src}/reference/*.h ${src}/tests/*.cpp
     ${src}/tests/*.h ${src}/tests/end_to_end/*.cpp ${src}/tests/end_to_end/*.h
     ${src}/bench/*.cpp ${src}/fuzz/*.cpp)
add_test(NAME format COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources})
# One test a file, so that ctest runs them side by side.
# Every C++ file that the repository builds, the benchmark's and the fuzzer's too.
file(GLOB tidied CONFIGURE_DEPENDS RELATIVE ${src} ${src}/src/line_scanner/*.cpp ${src}/tests/*.cpp
     ${src}/tests/end_to_end/*.cpp ${src}/bench/*.cpp ${src}/fuzz/*.cpp)
# clang-tidy reads the code as clang would, and clang has no omp.h of its
# own without LLVM's runtime: it is given libgomp's, alone, less the
# deallocator that GCC's malloc attribute names and clang 14 cannot read.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include/omp.h
                OUTPUT_VARIABLE libgomp_header OUTPUT_STRIP_TRAILING_WHITESPACE)
set(libgomp_include ${PROJECT_BINARY_DIR}/checks/libgomp_include)
file(COPY ${libgomp_header} DESTINATION ${libgomp_include})
foreach(file IN LISTS tidied)
  string(REGEX REPLACE "\\.cpp$" "" name "${file}")
  string(REPLACE "/" "." name "${name}")
  add_test(NAME tidy.${name} COMMAND ${CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet
                                     --extra-arg=-isystem${libgomp_include}
                                     "--extra-arg=-D__malloc__(deallocator)=" ${src}/${file})
endforeach()
# groff says nothing about a clean page: this build's, and that of a build
# for the standard input, which tells to give the dump there, not to replace
# /dev/stdin with a symlink.
set(stdin_page ${PROJECT_BINARY_DIR}/checks/line_scanner_stdin.1)
configure_manual_page(${stdin_page} /dev/stdin)
add_test(NAME manual_page COMMAND ${GROFF} -man -ww -z ${PROJECT_BINARY_DIR}/line_scanner.1 ${stdin_page})
set_tests_properties(manual_page PROPERTIES FAIL_REGULAR_EXPRESSION ".")
add_test(NAME manual_page_of_a_standard_input_build
         COMMAND sh -c "page=$('${GROFF}' -man -rHY=0 -Tascii -P-cbou '${stdin_page}' | tr -s ' \\n' '  ') && ! printf %s \"$page\" | grep -q symlink && printf %s \"$page\" | grep -qF 'This build reads its standard input' && printf %s \"$page\" | grep -qF 'give it on standard input, line_scanner < dump.' && printf %s \"$page\" | grep -qF 'takes no arguments: it reads its standard input, path, fixed when it was built (version ${PROJECT_VERSION}; line_scanner < dump reads a dump)'")

set(prefix ${PROJECT_BINARY_DIR}/checks/install)
add_test(NAME install
         COMMAND sh -c "rm -rf '${prefix}' && '${CMAKE_COMMAND}' --install '${PROJECT_BINARY_DIR}' --prefix '${prefix}' && test -x '${prefix}/bin/line_scanner' && test -f '${prefix}/share/man/man1/line_scanner.1.gz' && test -f '${prefix}/share/doc/line-scanner/copyright' && zcat '${prefix}/share/man/man1/line_scanner.1.gz' | grep -qF '${prefix}/share/doc/line-scanner/README.md'")
# The headers parse alone, and each implementation's target holds its own code alone.
add_test(NAME headers
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${src} -DCOMPILER=${CMAKE_CXX_COMPILER}
                 "-DIMPLEMENTATIONS=${IMPLEMENTATIONS}" -P ${src}/cmake/check_headers.cmake)
# The configure step refuses the paths and options that cannot work.
add_test(NAME configure_refusals
         COMMAND ${CMAKE_COMMAND} -DSOURCE=${src} -DSCRATCH=${PROJECT_BINARY_DIR}/checks/configure
                 -DCOMPILER=${CMAKE_CXX_COMPILER} -P ${src}/cmake/configure_refusals.cmake)
# Its status is the test's: it fails where the scanner, the team and the
# floors print or count differently.
# Its build takes two processors, and ctest counts them.
add_test(NAME bench_smoke
         COMMAND ${CMAKE_COMMAND} -E env CMAKE_BUILD_PARALLEL_LEVEL=2
                 ${Python3_EXECUTABLE} ${src}/bench/run.py --shape all --size-mib 1 --rounds 1
                 --build-dir ${PROJECT_BINARY_DIR}/checks/bench)
set_tests_properties(bench_smoke PROPERTIES TIMEOUT 600 LABELS bench PROCESSORS 2)
