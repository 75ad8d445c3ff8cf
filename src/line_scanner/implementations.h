// SPDX-License-Identifier: MIT
// The implementations of the record step: the same code (the headers of
// per_implementation/), compiled once for the baseline x86-64 (SSE2) and once in a
// region built for AVX2, each inside a namespace of its name, and the table
// of them. The program and the benchmark's floor pick from the table once;
// tests and the fuzzer loop over it. A third implementation is a third
// namespace, a row, and its name in CMakeLists.txt's IMPLEMENTATIONS.
#pragma once

#include <immintrin.h>  // SSE2 everywhere; AVX2 only inside its region

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "avx2_region.h"
#include "run_state.h"
#include "stream_window.h"

// The per-implementation headers include nothing while this is set: what
// they use is included above, outside the AVX2 region, so that none of it is
// built for AVX2 and shared with the baseline.
#define LINE_SCANNER_IMPLEMENTATION

namespace line_scanner {

namespace baseline {
#define LINE_SCANNER_AVX2 0
#include "per_implementation/byte_scans.h"
#include "per_implementation/record_step.h"
#undef LINE_SCANNER_AVX2
}  // namespace baseline

// Only the per-implementation headers go inside the region (a check of the
// test preset holds it so).
LINE_SCANNER_BEGIN_AVX2_REGION
namespace avx2 {
#define LINE_SCANNER_AVX2 1
#include "per_implementation/byte_scans.h"
#include "per_implementation/record_step.h"
#undef LINE_SCANNER_AVX2
}  // namespace avx2
LINE_SCANNER_END_AVX2_REGION

// One implementation: its name, whether this processor runs it, and what it
// provides.
struct implementation {
    const char* name;
    bool (*runs)();
    int (*find_max)(const char* line, int count);
    const char* (*copy_window)(const char* at, const char* end, char* to, int* maximum, bool* nul);
    const char* (*measure_window)(const char* at, const char* end, int* maximum, bool* nul);
    char* (*skip_white_space_blocks)(char* at, const char* end);
    int (*read_record)(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end);
    bool (*record_step)(shared_state* run);
    void (*work)(shared_state* run);
};

inline bool always() { return true; }
inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// A test build keeps one row alone (LINE_SCANNER_ONLY, and
// LINE_SCANNER_ONLY_ with the row's name), to run that implementation end to
// end whatever the processor would pick.
#if defined(LINE_SCANNER_ONLY) && !defined(LINE_SCANNER_ONLY_AVX2) && \
    !defined(LINE_SCANNER_ONLY_BASELINE)
#error "LINE_SCANNER_ONLY names no row of the table of implementations"
#endif

// The widest first.
inline constexpr implementation implementations[] = {
#if !defined(LINE_SCANNER_ONLY) || defined(LINE_SCANNER_ONLY_AVX2)
    {"avx2", has_avx2, avx2::find_max, avx2::copy_window, avx2::measure_window,
     avx2::skip_white_space_blocks, avx2::read_record, avx2::record_step, avx2::work},
#endif
#if !defined(LINE_SCANNER_ONLY) || defined(LINE_SCANNER_ONLY_BASELINE)
    {"baseline", always, baseline::find_max, baseline::copy_window, baseline::measure_window,
     baseline::skip_white_space_blocks, baseline::read_record, baseline::record_step,
     baseline::work},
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

#undef LINE_SCANNER_IMPLEMENTATION
