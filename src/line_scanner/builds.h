// SPDX-License-Identifier: MIT
// The builds of the record step: the same code (byte_scans.h and
// record_step.h), compiled once for the baseline x86-64 (SSE2) and once in a
// region built for AVX2, each inside a namespace of its build's name, and
// the table of them. The program picks from the table once; tests, the
// fuzzer and the benchmark's floor loop over it. A third build is a third
// namespace and a row.
#pragma once

#include <immintrin.h>  // SSE2 everywhere; AVX2 only inside its region

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "run.h"
#include "stream_window.h"

namespace line_scanner {

namespace baseline {
#define LINE_SCANNER_AVX2 0
#include "byte_scans.h"
#include "record_step.h"
#undef LINE_SCANNER_AVX2
}  // namespace baseline

// Every function defined in the region is built for AVX2; the functions
// above, and the C library's, are not.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#define LINE_SCANNER_AVX2 1
#include "byte_scans.h"
#include "record_step.h"
#undef LINE_SCANNER_AVX2
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// One build: its name, whether this processor runs it, and what it provides.
struct build {
    const char* name;
    bool (*runs)();
    int (*find_max)(const char* line, int count);
    const char* (*copy_window)(const char* at, const char* end, char* to, int* maximum, bool* nul);
    char* (*skip_white_space_blocks)(char* at, const char* end);
    int (*read_record)(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end);
    bool (*record_step)(shared_state* run);
    void (*work)(shared_state* run);
};

inline bool always() { return true; }
inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// The widest first.
inline constexpr build builds[] = {
    {"avx2", has_avx2, avx2::find_max, avx2::copy_window, avx2::skip_white_space_blocks,
     avx2::read_record, avx2::record_step, avx2::work},
    {"baseline", always, baseline::find_max, baseline::copy_window,
     baseline::skip_white_space_blocks, baseline::read_record, baseline::record_step,
     baseline::work},
};

// The widest build that this processor runs.
inline const build& chosen_build() {
    return *std::find_if(std::begin(builds), std::end(builds),
                         [](const build& each) { return each.runs(); });
}

}  // namespace line_scanner
