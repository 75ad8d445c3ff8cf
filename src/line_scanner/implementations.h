// SPDX-License-Identifier: MIT
// The table of implementations, record_loop.h compiled in a file of each
// (baseline.cpp, avx2.cpp): the program picks one as the C library picks its
// own (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 turns AVX2 off for both); tests
// loop over it. A third is a file, a row and a name in IMPLEMENTATIONS.
#pragma once

#if defined(__clang__)  // glibc's header is C, whose _Bool clang's strict C++ lacks
#define _Bool bool      // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif
#include <sys/platform/x86.h>
#undef _Bool

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "run_state.h"

// What each implementation's file defines in the namespace of its name.
#define LINE_SCANNER_IMPLEMENTATION(name)                                                        \
    namespace line_scanner::name {                                                               \
    int find_max(const char* line, int count);                                                   \
    int read_record(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end); \
    bool record_step(run_state* run);                                                            \
    void work(run_state* run);                                                                   \
    }
LINE_SCANNER_IMPLEMENTATION(avx2)
LINE_SCANNER_IMPLEMENTATION(baseline)

namespace line_scanner {

struct implementation {
    const char* name;
    bool (*runs)();
    int (*find_max)(const char* line, int count);
    int (*read_record)(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end);
    bool (*record_step)(run_state* run);
    void (*work)(run_state* run);
};

// The widest first; the last runs everywhere.
inline constexpr implementation implementations[] = {
    {"avx2", [] { return CPU_FEATURE_ACTIVE(AVX2); }, avx2::find_max, avx2::read_record,
     avx2::record_step, avx2::work},
    {"baseline", [] { return true; }, baseline::find_max, baseline::read_record,
     baseline::record_step, baseline::work},
};

inline const implementation& chosen_implementation() {
    return *std::find_if(std::begin(implementations), std::end(implementations),
                         [](const implementation& each) { return each.runs(); });
}

}  // namespace line_scanner
