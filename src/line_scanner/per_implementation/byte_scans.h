// SPDX-License-Identifier: MIT
// The scans over bytes in memory that a record's read is made of: the
// maximum, the newline search, the white space skip and the window copy.
// Written once and compiled once for each implementation: implementations.h
// includes this file inside the namespace of each (baseline, avx2), the AVX2
// one in a region built for AVX2, where LINE_SCANNER_AVX2 is 1, and it then
// includes nothing itself. Read alone (by an editor or a checker), it reads
// as the baseline, in a namespace of its own.
#if !defined(LINE_SCANNER_IMPLEMENTATION)
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#define LINE_SCANNER_AVX2 0
namespace line_scanner::read_alone {
#endif

// The largest of the 32 bytes of `low` and `high`, each from 0 to 127 (a
// maximum that started at 0, or a byte that was clamped there): the unsigned
// maximum orders them as the signed one does, and SSE2 has only that.
inline int horizontal_max(__m128i low, __m128i high) {
    __m128i maximum = _mm_max_epu8(low, high);
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 8));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 4));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 2));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 1));
    return _mm_cvtsi128_si32(maximum) & 0xFF;
}

// The maximum's pieces. A run of `lanes` bytes or more goes through blocks of
// byte lanes that start at 0 and so clamp the result; its last, partial block
// is taken as the block that ends with it, since seeing a byte twice leaves a
// maximum as it is. A shorter run is gathered into one 16-byte vector from
// pieces that overlap in the same way. No byte past `count` is read. With
// `watch_nul`, the same pass also tells whether the bytes hold a NUL.
constexpr int lanes = 32;
// The blocks are GCC's vectors, as wide as the build's registers: SSE2 has no
// 32-byte vector, and GCC built the selects of one a byte at a time (the
// baseline took 4.5 times as long on wiki text; one worker, AMD EPYC).
constexpr int block_size = LINE_SCANNER_AVX2 ? 32 : 16;
using block = signed char __attribute__((vector_size(block_size)));

inline block block_at(const char* at) {
    block codes;
    std::memcpy(&codes, at, sizeof codes);
    return codes;
}

// A bit for each lane of `lanes`, each all ones or all zeros.
inline std::uint64_t lane_bits(block lanes) {
#if LINE_SCANNER_AVX2
    __m256i bytes;
    std::memcpy(&bytes, &lanes, sizeof bytes);
    return static_cast<unsigned>(_mm256_movemask_epi8(bytes));
#else
    __m128i bytes;
    std::memcpy(&bytes, &lanes, sizeof bytes);
    return static_cast<unsigned>(_mm_movemask_epi8(bytes));
#endif
}

// The largest of the lanes of `top`, each from 0 to 127.
inline int block_max(block top) {
    __m128i halves[block_size / 16];
    std::memcpy(halves, &top, sizeof halves);
    return horizontal_max(halves[0], halves[block_size / 16 - 1]);
}

template <bool watch_nul>
inline int long_max(const char* line, int count, bool* nul) {
    block maximum = {};
    block zeros = {};  // lanes that met a NUL
    const auto take = [&](const char* at) {
        const block codes = block_at(at);
        maximum = codes > maximum ? codes : maximum;
        if (watch_nul) {
            zeros |= codes == 0;
        }
    };
    for (int at = 0; at + block_size <= count; at += block_size) {
        take(line + at);
    }
    take(line + count - block_size);
    if (watch_nul) {
        std::uint64_t words[block_size / 8];
        std::memcpy(words, &zeros, sizeof words);
        std::uint64_t any = 0;
        for (const std::uint64_t word : words) {
            any |= word;
        }
        *nul = any != 0;
    }
    return block_max(maximum);
}

// 1 to 31 bytes.
template <bool watch_nul>
inline int short_max(const char* line, int count, bool* nul) {
    __m128i codes;
    __m128i more;       // the piece that overlaps `codes`, or `codes` again
    int used = 0xFFFF;  // the lanes that hold bytes of the line
    if (count >= 16) {
        codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
        more = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + count - 16));
    } else {
        // Unused lanes hold 0, which cannot raise a maximum that starts at 0.
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (count >= 8) {
            std::memcpy(&low, line, 8);
            std::memcpy(&high, line + count - 8, 8);
        } else if (count >= 4) {
            std::uint32_t first = 0;
            std::uint32_t last = 0;
            std::memcpy(&first, line, 4);
            std::memcpy(&last, line + count - 4, 4);
            low = first;
            high = last;
            used = 0x0F0F;
        } else {
            low = static_cast<unsigned char>(line[0]) |
                  static_cast<unsigned>(static_cast<unsigned char>(line[count / 2])) << 8U |
                  static_cast<unsigned>(static_cast<unsigned char>(line[count - 1])) << 16U;
            used = 0x0007;
        }
        codes = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        more = codes;
    }
    if (watch_nul) {
        const __m128i zero = _mm_setzero_si128();
        const int zeros = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(codes, zero), _mm_cmpeq_epi8(more, zero)));
        *nul = (zeros & used) != 0;
    }
    // A byte above 0x7F is negative and cannot raise a maximum that starts at
    // 0: it counts as 0.
    const __m128i minus_one = _mm_set1_epi8(-1);
    return horizontal_max(_mm_and_si128(codes, _mm_cmpgt_epi8(codes, minus_one)),
                          _mm_and_si128(more, _mm_cmpgt_epi8(more, minus_one)));
}

template <bool watch_nul>
inline int byte_max(const char* line, int count, bool* nul) {
    if (count >= lanes) {
        return long_max<watch_nul>(line, count, nul);
    }
    if (count > 0) {
        return short_max<watch_nul>(line, count, nul);
    }
    if (watch_nul) {
        *nul = false;
    }
    return 0;
}

// Largest character code among the first `count` bytes, taken as signed
// 8-bit values. The maximum starts at 0, so bytes above 0x7F, which are
// negative, never raise it: the result lies in 0..127. Reads exactly `count`
// bytes (none when `count` is 0 or less) and does not stop at a NUL.
inline int find_max(const char* line, int count) { return byte_max<false>(line, count, nullptr); }

// The first newline in [at, end), or end. Most records end within their
// first 16 bytes; a longer one is searched by the C library's vector search.
inline const char* find_newline(const char* at, const char* end) {
    if (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
        if (hits != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(hits));
        }
        at += 16;
    }
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    return newline != nullptr ? static_cast<const char*>(newline) : end;
}

// The lanes of the 16 bytes at `at` that are not white space (space, or the
// run \t to \r), as the bits of a mask.
inline unsigned other_lanes_16(const char* at) {
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i from_tab = _mm_sub_epi8(codes, _mm_set1_epi8('\t'));
    const __m128i white =
        _mm_or_si128(_mm_cmpeq_epi8(codes, _mm_set1_epi8(' ')),
                     _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab));
    return ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFFFFU;
}

// The lanes of `codes` that are white space, all bits set.
inline block white_lanes(block codes) {
    using unsigned_block = unsigned char __attribute__((vector_size(block_size)));
    const unsigned_block from_tab = __builtin_convertvector(codes, unsigned_block) - '\t';
    return (codes == ' ') | (from_tab <= '\r' - '\t');
}

// A bit for each lane of `codes` that is not white space.
inline std::uint64_t other_bits(block codes) {
    constexpr std::uint64_t every_lane = (std::uint64_t{1} << block_size) - 1;
    return lane_bits(white_lanes(codes)) ^ every_lane;
}

// Past the white space at `at`, the bytes of white_space_bytes, tested on
// vectors while a whole one is left: returns the first other byte, or where
// fewer than 16 bytes are left. Most runs end within the 16 bytes after a
// record; with AVX2 a longer one goes 32 bytes at a time.
inline char* skip_white_space_blocks(char* at, const char* end) {
    if (end - at >= 16) {
        const unsigned other = other_lanes_16(at);
        if (other != 0) {
            return at + __builtin_ctz(other);
        }
        at += 16;
    }
#if LINE_SCANNER_AVX2
    for (; end - at >= 32; at += 32) {
        const auto other = static_cast<unsigned>(other_bits(block_at(at)));
        if (other != 0) {
            return at + __builtin_ctz(other);
        }
    }
#endif
    for (; end - at >= 16; at += 16) {
        const unsigned other = other_lanes_16(at);
        if (other != 0) {
            return at + __builtin_ctz(other);
        }
    }
    return at;
}

// A record's bytes in one window of the stream's buffer, [at, end), in three
// passes: finds the newline, copies the bytes before it to `to` and measures
// them (in two, measured in place, where `copies` is false). As scan_window
// says.
template <bool copies>
inline const char* copy_measuring(const char* at, const char* end, char* to, int* maximum,
                                  bool* nul) {
    const char* const cut = find_newline(at, end);
    const auto count = static_cast<int>(cut - at);
    if (copies) {
        std::memcpy(to, at, static_cast<std::size_t>(count));
    }
    bool piece_nul = false;
    const int piece = byte_max<true>(copies ? to : at, count, &piece_nul);
    *maximum = piece > *maximum ? piece : *maximum;
    *nul = *nul || piece_nul;
    return cut;
}

// A record's bytes in one window of the stream's buffer, [at, end): copies
// them to `to`, which has room for end - at bytes, up to the first newline or
// to `end`, and takes their maximum into `maximum` and whether they hold a
// NUL into `nul` on the way. Returns where it stopped, at the newline or at
// `end`. Bytes of the window past the newline may be copied too. Where
// `copies` is false, nothing is copied and `to` is not used.
//
// With AVX2, one pass a block of 32 bytes at a time copies, finds the newline
// and measures, where the baseline makes three: each pass over a long record
// costs about as much as the kernel's copy of it into the buffer. Figures are
// one worker's wall time on the benchmark's dumps, medians of runs paired
// with the shape before each change.
template <bool copies>
inline const char* scan_window(const char* at, const char* end, char* to, int* maximum, bool* nul) {
#if LINE_SCANNER_AVX2
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i all = _mm256_set1_epi8(-1);
    const __m256i lanes_up =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i maximums = _mm256_setzero_si256();  // starts at 0, and so clamps the result
    __m256i least = all;                        // unsigned: a lane that met a NUL holds 0
    const auto copy = [&](const char* from) {
        const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        if (copies) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + (from - at)), codes);
        }
        return codes;
    };
    const auto newlines_in = [&](__m256i codes) {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(codes, newline)));
    };
    const auto take = [&](__m256i codes) {
        maximums = _mm256_max_epi8(maximums, codes);
        least = _mm256_min_epu8(least, codes);
    };
    // Takes the lanes of `codes` before `lane`: all of them from 32 on, none
    // below 0.
    const auto take_before = [&](__m256i codes, int lane) {
        const __m256i before =
            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(lane)), lanes_up);
        maximums = _mm256_max_epi8(maximums, _mm256_and_si256(codes, before));
        least = _mm256_min_epu8(least, _mm256_blendv_epi8(all, codes, before));
    };
    const char* from = at;       // the bytes before it are copied and measured
    const char* stop = nullptr;  // the newline or the window's end, once reached
    // The next block, up to the newline if it holds one: false at the
    // newline (and `stop` is set) or where less than a block is left.
    const auto step = [&]() {
        if (end - from < 32) {
            return false;
        }
        const __m256i codes = copy(from);
        const unsigned newlines = newlines_in(codes);
        if (newlines != 0) {
            const int lane = __builtin_ctz(newlines);
            take_before(codes, lane);
            stop = from + lane;
            return false;
        }
        take(codes);
        from += 32;
        return true;
    };
    // Two blocks a turn, one test for both: wiki text in 0.94 of the time of
    // one block a turn (one worker, AMD EPYC).
    for (; end - from >= 64; from += 64) {
        const __m256i first = copy(from);
        const __m256i second = copy(from + 32);
        const __m256i either =
            _mm256_or_si256(_mm256_cmpeq_epi8(first, newline), _mm256_cmpeq_epi8(second, newline));
        if (_mm256_movemask_epi8(either) != 0) {
            // Which block holds the newline, taken without a branch:
            // records of 400 to 1000 bytes in 0.97 of the time of a branch
            // (one worker, AMD EPYC).
            const int lane =
                __builtin_ctzll(newlines_in(first) | std::uint64_t{newlines_in(second)} << 32U);
            take_before(first, lane);
            take_before(second, lane - 32);
            stop = from + lane;
            break;
        }
        maximums = _mm256_max_epi8(maximums, _mm256_max_epi8(first, second));
        least = _mm256_min_epu8(least, _mm256_min_epu8(first, second));
    }
    if (stop == nullptr) {
        step();
    }
    if (stop == nullptr && from != end && end - at >= 32) {
        // The last bytes, in the block that ends the window: those before
        // `from` are taken again, which leaves the maximum as it is, and
        // hold no newline. Lines of 5000 bytes (records cut at the width)
        // in 0.94 of the time of the baseline's three passes (one worker,
        // AMD EPYC).
        const char* const last = end - 32;
        const __m256i codes = copy(last);
        const unsigned newlines = newlines_in(codes);
        const int lane = newlines != 0 ? __builtin_ctz(newlines) : 32;
        take_before(codes, lane);
        stop = last + lane;
    }
    const int blocks_maximum =
        horizontal_max(_mm256_castsi256_si128(maximums), _mm256_extracti128_si256(maximums, 1));
    *maximum = blocks_maximum > *maximum ? blocks_maximum : *maximum;
    *nul = *nul || _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
    if (stop != nullptr) {
        return stop;
    }
    // A window of fewer than 32 bytes (or none left): the baseline's way.
    return copy_measuring<copies>(from, end, copies ? to + (from - at) : to, maximum, nul);
#else
    return copy_measuring<copies>(at, end, to, maximum, nul);
#endif
}

// The record read's copy: as scan_window says.
inline const char* copy_window(const char* at, const char* end, char* to, int* maximum, bool* nul) {
    return scan_window<true>(at, end, to, maximum, nul);
}

// The same pass without the copy, for a record that is whole in the window:
// wiki text in 0.96 of the time of the copy (one worker, AMD EPYC).
inline const char* measure_window(const char* at, const char* end, int* maximum, bool* nul) {
    return scan_window<false>(at, end, nullptr, maximum, nul);
}

// The record loop's view of the window: 64 bytes at a time, a chunk, with a
// bit a byte for its newlines, and where it holds one, for its NULs and its
// bytes that are not white space (the first byte's lowest bit), so that the
// records of short lines are cut from the bits, several a chunk. The same
// code for every implementation, on its blocks.
constexpr std::ptrdiff_t chunk_size = 64;

inline std::uint64_t newlines_in_chunk(const char* at) {
    std::uint64_t newlines = 0;
    for (std::ptrdiff_t lane = 0; lane < chunk_size; lane += block_size) {
        newlines |= lane_bits(block_at(at + lane) == '\n') << static_cast<unsigned>(lane);
    }
    return newlines;
}

struct chunk_bits {
    std::uint64_t zeros;
    std::uint64_t others;  // not white space
};

inline chunk_bits bits_of_chunk(const char* at) {
    chunk_bits bits{};
    for (std::ptrdiff_t lane = 0; lane < chunk_size; lane += block_size) {
        const block codes = block_at(at + lane);
        bits.zeros |= lane_bits(codes == 0) << static_cast<unsigned>(lane);
        bits.others |= other_bits(codes) << static_cast<unsigned>(lane);
    }
    return bits;
}

// 64 lanes set, then 64 clear: the 64 bytes from 64 - n set the first n.
alignas(64) inline constexpr char first_lanes[2 * chunk_size] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// find_max of the bytes [at + from, at + to), at most 64 of them, in one
// pass without a branch on their count; reads the 64 bytes from at + from.
inline int lanes_max(const char* at, int from, int to) {
    const char* const keep = first_lanes + chunk_size - (to - from);
    block maximum = {};
    for (std::ptrdiff_t lane = 0; lane < chunk_size; lane += block_size) {
        const block codes = block_at(at + from + lane) & block_at(keep + lane);
        maximum = codes > maximum ? codes : maximum;
    }
    return block_max(maximum);
}

#if !defined(LINE_SCANNER_IMPLEMENTATION)
}  // namespace line_scanner::read_alone
#endif
