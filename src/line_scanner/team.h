// SPDX-License-Identifier: MIT
// The team of the one parallel region: asked, judged, and refused where the
// runtime could not start it. Measured on libgomp of GCC 12.2 and LLVM's
// runtime 14.0.6, on Debian 12.
#pragma once

#include <cstdint>

namespace line_scanner {

// Whether the OpenMP runtime is LLVM's; otherwise it is libgomp.
bool llvm_runtime();

// The processors that the program may use, of which both runtimes make the
// default team. It and read_team_list answer from .preinit_array too.
unsigned long usable_processors();

// OMP_NUM_THREADS as libgomp reads it: numbers as strtoul reads them (a sign
// taken, a minus that wraps), each from 1 to LONG_MAX, white space around
// each and commas between. The first number, or 0 for a value that libgomp
// warns of and passes over, running the default team.
unsigned long read_team_list(const char* value);

// For LLVM's runtime, which reads its settings at its first use: drops, with
// libgomp's warning, an OMP_NUM_THREADS that libgomp passes over (LLVM's
// runtime aborts on "" and "abc"); passive waiting unless OMP_WAIT_POLICY,
// KMP_BLOCKTIME or KMP_LIBRARY is set, and a lock that sleeps unless
// KMP_LOCK_KIND is. Does nothing with libgomp.
void settle_llvm_environment();

// The team that the runtime will start for the region, `asked` being
// OMP_NUM_THREADS's first number (0 for none): with libgomp, as libgomp
// bounds it (OMP_DYNAMIC, OMP_MAX_ACTIVE_LEVELS, OMP_THREAD_LIMIT); with
// LLVM's runtime, which bounds it by settings of its own, the size asked.
unsigned long team_to_start(unsigned long asked);

// The least of pid_max and threads-max; INT_MAX where neither can be read.
unsigned long kernel_bound();

// The address where the stack ends, run directly or under the loader run as
// a command; 0 where it cannot be told.
std::uintptr_t stack_end();

// The largest team whose table libgomp can build on the stack below the
// caller (128 bytes a thread but the first: it crashes where they do not
// fit); INT_MAX with LLVM's runtime, which uses the heap. At least 1.
unsigned long largest_team();

// The message that refuses the team where the runtime would count it past an
// int, the kernel would not run it, or the stack not hold its table; or null.
using refusal_room = char[256];
const char* refuse_team(refusal_room& room);

}  // namespace line_scanner
