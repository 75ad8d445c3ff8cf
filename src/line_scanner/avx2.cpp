// SPDX-License-Identifier: MIT
// The AVX2 implementation: blocks of 32 bytes. Every function from here on
// is built for AVX2, and only the processors that have it run them; what
// they use from elsewhere is included, and built, before.
#include <immintrin.h>

#include "implementations.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#else
#error "the AVX2 implementation needs GCC's or clang's target pragmas"
#endif

namespace line_scanner::avx2 {

constexpr int block_size = 32;
using block = signed char __attribute__((vector_size(block_size)));

static std::uint64_t lane_bits(block lanes) {
    return static_cast<unsigned>(_mm256_movemask_epi8((__m256i)lanes));
}

// Each white space byte stands in the table at its low four bits, where no
// other byte matches it (pshufb gives 0 for a byte above 0x7F): code-like
// lines in 0.96 of the time of a compare and a range test (one worker, AMD
// EPYC).
static block white_lanes(block codes) {
    const __m256i table =
        _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, ' ', 0, 0,
                         0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    const __m256i lanes = (__m256i)codes;
    return (block)_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, lanes), lanes);
}

static block measured(block codes) { return codes; }
static block larger(block a, block b) { return a > b ? a : b; }

#define LINE_SCANNER_PRIMITIVES
#include "record_loop.h"

}  // namespace line_scanner::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
