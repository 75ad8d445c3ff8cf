# SPDX-License-Identifier: MIT
# What the install and the Debian package hold beside the program: the
# manual page and the documents, compressed as Debian compresses them; a
# Debian changelog made from CHANGELOG.md, whose newest section must be this
# version's; the copyright file in Debian's format, from LICENSE. Then CPack.

find_program(GZIP gzip REQUIRED)
set(PACKAGE_CONTACT "" CACHE STRING "The Debian package's maintainer, as Name <address>")
if(DEB_PACKAGE AND NOT PACKAGE_CONTACT MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "The Debian package needs its maintainer: configure with "
                      "-DPACKAGE_CONTACT=\"Your Name <you@example.org>\" (or set PACKAGE_CONTACT "
                      "in the environment for the package workflow); got \"${PACKAGE_CONTACT}\"")
endif()

# "Fri, 18 Dec 2026 00:00:00 +0000" for 2026-12-18, as Debian's changelog dates it.
function(debian_date out year month day)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} weekday)
  list(GET months ${index} month_name)
  set(${out} "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# Each "## VERSION (YYYY-MM-DD)" section of CHANGELOG.md becomes an entry,
# its "- " items the entry's "* " items.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(debian_changelog "")
set(newest "")
set(entry_end "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    if(newest STREQUAL "")
      set(newest ${CMAKE_MATCH_1})
      set(RELEASE_DATE ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})  # the manual page's
    endif()
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    debian_date(date ${CMAKE_MATCH_2} ${month} ${day})
    string(APPEND debian_changelog "${entry_end}line-scanner (${CMAKE_MATCH_1}) unstable; "
                                   "urgency=medium\n\n")
    set(entry_end "\n -- ${PACKAGE_CONTACT}  ${date}\n\n")
  elseif(NOT entry_end STREQUAL "" AND line MATCHES "^- (.*)$")
    string(APPEND debian_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(NOT entry_end STREQUAL "" AND line MATCHES "^  +(.*)$")
    string(APPEND debian_changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(APPEND debian_changelog "${entry_end}")
if(NOT newest STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is for \"${newest}\", not this version: "
                      "add \"## ${PROJECT_VERSION} (YYYY-MM-DD)\" with what changed")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/changelog "${debian_changelog}")

# The documents go where Debian keeps a package's: under its package name.
set(CMAKE_INSTALL_DOCDIR share/doc/line-scanner CACHE PATH "Where the documents are installed")
include(GNUInstallDirs)  # the manual page names the README's installed path
# The manual page at `out` for a build that reads `dump`. A backslash in
# the path would start a roff escape. A build for the standard input reads
# the dump that it is given there; any other reads its path, which a
# symlink may point elsewhere.
function(configure_manual_page out dump)
  string(REPLACE "\\" "\\e" WIKI_DUMP_PATH_ROFF "${dump}")
  string(REPLACE "\"" "\\(dq" WIKI_DUMP_PATH_ROFF "${WIKI_DUMP_PATH_ROFF}")
  set(usage "line_scanner: takes no arguments: it reads ")
  if(dump MATCHES "^(/dev/stdin|/dev/fd/0|/proc/self/fd/0)$")
    string(CONCAT DUMP_FILE_ROFF
           "This build reads its standard input: the path was fixed by whoever built\n"
           "the program, and only a new build changes it.\n"
           "To read a dump with this build, give it on standard input,\n"
           ".BR \"line_scanner < dump\" .\n")
    string(CONCAT USAGE_ROFF ".BI \"${usage}its standard input, \" path \", fixed when it was "
                  "built (version ${PROJECT_VERSION}; line_scanner < dump reads a dump)\"")
  else()
    string(CONCAT DUMP_FILE_ROFF
           "The dump that this build reads.\n"
           "The path was fixed by whoever built the program, and only a new build\n"
           "changes it.\n"
           "To read another dump with this build, point this path at it with a\n"
           "symlink.\n")
    string(CONCAT USAGE_ROFF ".BI \"${usage}\" path \", fixed when it was built (version "
                  "${PROJECT_VERSION}; man line_scanner says how to read another dump)\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/doc/line_scanner.1.in ${out} @ONLY)
endfunction()

# Problems go to the package's maintainer, where this build names one.
if(PACKAGE_CONTACT STREQUAL "")
  string(CONCAT BUG_REPORT_TO "whoever built and installed this program (for the Debian package,\n"
                              "the Maintainer that\n.B dpkg \\-s line\\-scanner\nshows),")
else()
  set(BUG_REPORT_TO "the maintainer of this build,\n.BR \"${PACKAGE_CONTACT}\" ,")
endif()
# The page in the build folder names the README under this build's prefix;
# the installed one, under the prefix that it is installed with.
set(INSTALLED_README "${CMAKE_INSTALL_FULL_DOCDIR}/README.md")
configure_manual_page(line_scanner.1 "${WIKI_DUMP_PATH}")
set(INSTALLED_README "@INSTALLED_README@")
configure_manual_page(line_scanner.1.in "${WIKI_DUMP_PATH}")

# Best compression, and no name or time stored, so that a build repeats.
set(compressed)
foreach(file line_scanner.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${file}.gz
                     COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/${file} > ${file}.gz
                     DEPENDS ${PROJECT_BINARY_DIR}/${file}
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "\n$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license " ${license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: line_scanner\n\n"
     "Files: *\nCopyright: 2026 the line_scanner authors\nLicense: MIT\n${license}\n")

install(TARGETS line_scanner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/line_scanner.1.in\" page)
  string(REPLACE \"@INSTALLED_README@\"
         \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/README.md\" page \"\${page}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/installed/line_scanner.1\" \"\${page}\")
  execute_process(COMMAND \"${GZIP}\" -9n -f \"${PROJECT_BINARY_DIR}/installed/line_scanner.1\"
                  COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${PROJECT_BINARY_DIR}/installed/line_scanner.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
              ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# lintian's false alarms, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME line-scanner)

# cpack -G DEB (or the package preset) makes line-scanner_VERSION_amd64.deb
# of what is installed above, for the dump path of this build.
# Every variable reaches the package as it stands, so that the description
# names the dump's path byte for byte, quotes, $ and all.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME line-scanner)
set(CPACK_PACKAGE_CONTACT "${PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "print the largest character code of every line of a wiki dump")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "line_scanner reads one text dump, cuts it into records (its lines, less\n"
       "blank lines and the leading white space of every line but the first), and\n"
       "prints for each record its number and its largest byte as a signed 8-bit\n"
       "value, from 0 to 127. It handles at most one million records a run.\n"
       "\n"
       "The dump's path is fixed by whoever builds the package; this one reads\n"
       "${WIKI_DUMP_PATH}.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")  # the package preset: /usr
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps, from dpkg-dev
set(CPACK_STRIP_FILES ON)
include(CPack)
