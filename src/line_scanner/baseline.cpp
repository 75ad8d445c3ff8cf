// SPDX-License-Identifier: MIT
// The baseline implementation, for every x86-64 processor: SSE2's blocks of
// 16 bytes.
#include <emmintrin.h>

#include "record_loop_includes.h"

namespace line_scanner::baseline {

constexpr int block_size = 16;
using block = signed char __attribute__((vector_size(block_size)));

static std::uint64_t lane_bits(block lanes) {
    return static_cast<unsigned>(_mm_movemask_epi8((__m128i)lanes));
}

// Space, or \t to \r: those less 9 are 0 to 4, which with their top bit
// flipped are the signed bytes below -123, one compare where an unsigned
// range takes two: runs of spaces and tabs in 0.97 of the time (one worker,
// AMD EPYC, Zen 5).
static block white_lanes(block codes) {
    const __m128i lanes = (__m128i)codes;
    const __m128i from_tab = _mm_add_epi8(lanes, _mm_set1_epi8(128 - 9));
    return (block)_mm_or_si128(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(' ')),
                               _mm_cmpgt_epi8(_mm_set1_epi8(-123), from_tab));
}

// SSE2 has a maximum of unsigned bytes alone: with their top bit flipped,
// signed bytes order as unsigned ones, and a maximum is one pmaxub where a
// compare and a select take three: wiki text in 0.94 of the time (one
// worker, AMD EPYC, Zen 5).
static block in_max_order(block codes) { return codes ^ static_cast<signed char>(-128); }

static block larger(block a, block b) { return (block)_mm_max_epu8((__m128i)a, (__m128i)b); }

// The largest code that a maximum from zeros holds, 0 to 127.
static unsigned char block_max(block top) {
    __m128i maximum = (__m128i)top;
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 8));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 4));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 2));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 1));
    return static_cast<unsigned char>(_mm_cvtsi128_si32(maximum) ^ 0x80);
}

#define LINE_SCANNER_PRIMITIVES
#include "record_loop.h"

}  // namespace line_scanner::baseline
