// SPDX-License-Identifier: MIT
// The team of the one parallel region: asked, judged, and refused where
// libgomp could not start it. Measured on libgomp of GCC 12.2, on Debian 12.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_scanner {

// The processors that the program may use, of which libgomp makes the
// default team. It and read_team_list answer from .preinit_array too.
unsigned long usable_processors();

// OMP_NUM_THREADS as libgomp reads it: numbers as strtoul reads them (a sign
// taken, a minus that wraps), each from 1 to LONG_MAX, white space around
// each and commas between. The first number, or 0 for a value that libgomp
// warns of and passes over, running the default team.
unsigned long read_team_list(const char* value);

// The least positive number that the files at `paths` begin with, as the
// kernel writes its settings; INT_MAX where none can be read.
unsigned long least_setting(const char* const* paths, std::size_t count);

// The least of pid_max and threads-max; INT_MAX where neither can be read.
unsigned long kernel_bound();

// The address where the stack ends, run directly or under the loader run as
// a command; 0 where it cannot be told.
std::uintptr_t stack_end();

// The message that refuses the team where the runtime would count it past an
// int, the kernel would not run it, or the stack not hold its table; or null.
using refusal_room = char[256];
const char* refuse_team(refusal_room& room);

}  // namespace line_scanner
