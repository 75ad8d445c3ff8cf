// SPDX-License-Identifier: MIT
// The OpenMP runtime's environment, read as the runtime of this build reads
// it, and the team that the runtime will start. Each rule that follows a
// runtime's behaviour names the runtime it was measured on: libgomp of GCC
// 12.2 and LLVM's runtime (libomp) 14.0.6, on Debian 12.
#pragma once

#include <cstdint>

namespace line_scanner {

// Whether the OpenMP runtime is LLVM's; otherwise it is libgomp. Answers
// from the program's .preinit_array too, before any constructor.
bool llvm_runtime();

// OMP_NUM_THREADS as libgomp 12.2 reads it: numbers as strtoul reads them
// (a sign taken, and a minus that wraps), each from 1 to LONG_MAX, with white
// space around each and commas between. Returns the first number, or 0 for a
// value that is not such a list (libgomp then warns and runs the default
// team). `plain`, if given, gets the list in plain decimal, NUL-terminated,
// its later numbers (the nested levels', which this program never starts)
// held to INT_MAX: it needs no more room than `value` and its NUL.
unsigned long read_team_list(const char* value, char* plain);

// The first number of OMP_NUM_THREADS as libgomp reads it; 0 where it is
// unset or unreadable.
unsigned long asked_team();

// For LLVM's runtime, which reads its settings at its first use: hands it
// OMP_NUM_THREADS as libgomp reads it (it aborts on many values that libgomp
// warns of and passes over, "", "abc", "-1", "8,abc", and on some that
// libgomp reads, "+4"), warning where libgomp would; passive waiting unless
// OMP_WAIT_POLICY, KMP_BLOCKTIME or KMP_LIBRARY is set; and a lock that
// sleeps while it waits unless KMP_LOCK_KIND is set; and no stop on another
// process's leftover registration (KMP_DUPLICATE_LIB_OK=TRUE unless set, an
// empty leftover of this process id removed). Call it before anything asks
// the runtime. Does nothing with libgomp.
void settle_llvm_environment();

// The processors that the program may use (its affinity mask), of which both
// runtimes make the default team. Answers from .preinit_array too.
unsigned long usable_processors();

// OMP_THREAD_LIMIT and OMP_MAX_ACTIVE_LEVELS as libgomp 12.2 reads them: one
// number as strtoul reads it, white space around it, from 1 (0 too where
// `zero_allowed`) to LONG_MAX. False for a value that libgomp warns of and
// passes over.
bool read_number(const char* value, bool zero_allowed, unsigned long* number);

// OMP_DYNAMIC as libgomp 12.2 reads it: 1 or 0 for "true" or "false" in any
// case after white space, -1 where it sets nothing. libgomp warns of
// anything after the word, which still counts.
int read_truth(const char* value);

// The team that the runtime will start for a region with no clauses, judged
// as libgomp judges it in every build: the size asked, at most the
// processors that the program may use where the team is dynamic
// (OMP_DYNAMIC), one thread where no level of parallelism is active
// (OMP_MAX_ACTIVE_LEVELS=0), at most OMP_THREAD_LIMIT; the processors where
// none is asked. libgomp is asked, having read its settings before main;
// LLVM's runtime, which would abort on the size asked, is asked nothing but
// its own bounds (KMP_DEVICE_THREAD_LIMIT, KMP_ALL_THREADS), after
// hand_llvm_the_team. `asked` is asked_team(), at most INT_MAX.
unsigned long team_to_start(unsigned long asked);

// For LLVM's runtime, before its first use: OMP_NUM_THREADS becomes `team`,
// with the nested levels' numbers that it held. Does nothing with libgomp.
void hand_llvm_the_team(unsigned long team);

// The kernel's bound on the threads of the whole system, which no team
// passes; INT_MAX where it cannot be told.
unsigned long system_threads();

// The address where the stack ends, above the strings that the kernel put
// at its top, run directly or under the loader run as a command; 0 where it
// cannot be told.
std::uintptr_t stack_end();

// libgomp 12.2 builds its table of a new team's threads on the starting
// thread's stack, 128 bytes for each thread but the starting one, and
// crashes where the stack cannot hold it; LLVM's runtime keeps its table on
// the heap. The largest team whose table fits below the caller's frame, told
// from the stack's limit (getrlimit) and its end, with room for the frames on
// the way there; INT_MAX with LLVM's runtime or an unlimited stack. At least 1.
unsigned long largest_team();

}  // namespace line_scanner
