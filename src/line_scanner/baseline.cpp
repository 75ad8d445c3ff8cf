// SPDX-License-Identifier: MIT
// The baseline implementation, for every x86-64 processor: SSE2's blocks of
// 16 bytes.
#include <emmintrin.h>

#include "implementations.h"

namespace line_scanner::baseline {

constexpr int block_size = 16;
using block = signed char __attribute__((vector_size(block_size)));

static std::uint64_t lane_bits(block lanes) {
    return static_cast<unsigned>(_mm_movemask_epi8((__m128i)lanes));
}

// Space, or \t to \r: those less 9 are 0 to 4, which with their top bit
// flipped are the signed bytes below -123, one compare where an unsigned
// range takes two: runs of spaces and tabs in 0.97 of the time (one worker,
// AMD EPYC).
static block white_lanes(block codes) {
    const __m128i lanes = (__m128i)codes;
    const __m128i from_tab = _mm_add_epi8(lanes, _mm_set1_epi8(128 - 9));
    return (block)_mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(' ')),
                               _mm_cmpgt_epi8(_mm_set1_epi8(-123), from_tab));
}

// SSE2 has a maximum of unsigned bytes alone: a byte is measured with its
// top bit flipped, which orders signed bytes as unsigned ones, so that a
// maximum is one pmaxub where a compare and a select take three: wiki text in
// 0.92 of the time (one worker, AMD EPYC). From zeros, a maximum starts at
// -128, which block_max measures back and clamps at 0.
static block measured(block codes) { return codes ^ static_cast<signed char>(-128); }

static block larger(block a, block b) { return (block)_mm_max_epu8((__m128i)a, (__m128i)b); }

#define LINE_SCANNER_PRIMITIVES
#include "record_loop.h"

}  // namespace line_scanner::baseline
