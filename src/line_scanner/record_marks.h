// SPDX-License-Identifier: MIT
// Where records start and end in a 64-byte chunk, from its bits alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace line_scanner {

constexpr std::ptrdiff_t chunk_size = 64;  // the records are cut a bit a byte

struct record_marks {
    std::uint64_t starts;  // a record's first byte
    std::uint64_t ends;    // a record's newline, the first of the white space after it
    std::uint64_t carry;   // 1 where the next chunk begins in that white space
};

// The marks of a chunk of white-space bits W (newlines among them), newline
// bits N, and c 1 where it begins in the white space after a record. In
// S = W + N + c, a record's newline carries into the next bit, and the carry
// runs through the white space after it to the next record's first byte, set
// in S and clear in W; the newline's bit is clear in S, and any other newline
// there is reached by the carry. On "a|b__|__|c_d|_ef" ('|' a newline, '_' a
// space), the first byte on the right:
//
//   bytes   fe_|d_c|__|__b|a
//   W       0011010111111010
//   N       0001000100100010
//   S       0100011100011100
//   starts  0100001000000100   S & ~W: b, c and e
//   ends    0001000000100010   N & ~S: after a, "b  " and "c d"
//
// The carry out is the sum's: 1 where the chunk ends in such white space.
inline record_marks mark_records(std::uint64_t white, std::uint64_t newlines, std::uint64_t carry) {
    unsigned long long sum = 0;
    const bool carried = __builtin_uaddll_overflow(white, newlines, &sum);
    const bool carried_again = __builtin_uaddll_overflow(sum, carry, &sum);
    return {sum & ~white, newlines & ~sum, static_cast<std::uint64_t>(carried || carried_again)};
}

}  // namespace line_scanner
