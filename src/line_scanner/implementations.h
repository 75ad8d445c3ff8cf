// SPDX-License-Identifier: MIT
// The table of implementations: record_loop.h compiled once in a file of
// each, over its primitives (baseline.cpp for every x86-64, avx2.cpp). The
// program and the benchmark's floor pick from it once; tests and the fuzzer
// loop over it. A third is a file, a row and a name in IMPLEMENTATIONS.
// It includes all that record_loop.h uses.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "run_state.h"
#include "stream_window.h"

// What each implementation's file defines in the namespace of its name.
#define LINE_SCANNER_IMPLEMENTATION(name)                                                        \
    namespace line_scanner::name {                                                               \
    int find_max(const char* line, int count);                                                   \
    int read_record(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end); \
    bool record_step(shared_state* run);                                                         \
    void work(shared_state* run);                                                                \
    }
LINE_SCANNER_IMPLEMENTATION(avx2)
LINE_SCANNER_IMPLEMENTATION(baseline)

namespace line_scanner {

// One implementation: its name, whether this processor runs it, and what
// the program, the floor and the tests call.
struct implementation {
    const char* name;
    bool (*runs)();
    int (*find_max)(const char* line, int count);
    int (*read_record)(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end);
    bool (*record_step)(shared_state* run);
    void (*work)(shared_state* run);
};

// The widest first. A test build keeps one row alone (LINE_SCANNER_ONLY, and
// LINE_SCANNER_ONLY_ with its name), and links that one's file alone, to run
// it end to end whatever the processor would pick.
inline constexpr implementation implementations[] = {
#if !defined(LINE_SCANNER_ONLY) || defined(LINE_SCANNER_ONLY_AVX2)
    {"avx2", []() -> bool { return __builtin_cpu_supports("avx2"); }, avx2::find_max,
     avx2::read_record, avx2::record_step, avx2::work},
#endif
#if !defined(LINE_SCANNER_ONLY) || defined(LINE_SCANNER_ONLY_BASELINE)
    {"baseline", [] { return true; }, baseline::find_max, baseline::read_record,
     baseline::record_step, baseline::work},
#endif
};

// The widest implementation that this processor runs; the last row where
// none does, which only a scanner of one row meets (its tests skip there).
inline const implementation& chosen_implementation() {
    const implementation* found =
        std::find_if(std::begin(implementations), std::end(implementations),
                     [](const implementation& each) { return each.runs(); });
    return found != std::end(implementations) ? *found : std::end(implementations)[-1];
}

}  // namespace line_scanner
