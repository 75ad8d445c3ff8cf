// The record step's two pieces, kept here so that tests and the fuzzer can
// drive them on in-memory streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;

// Largest character code among the first `count` bytes. Bytes are signed, so
// those above 0x7F never raise it: the result lies in 0..127. The bytes go
// through a block of byte lanes, one vector wide, that starts at 0 and so
// clamps the result; a record's last, partial block is taken as the block
// that ends with it, since seeing a byte twice leaves a maximum as it is.
constexpr int lanes = 32;

__attribute__((always_inline)) inline signed char larger(signed char code, signed char maximum) {
    return code > maximum ? code : maximum;
}

__attribute__((always_inline)) inline void take_block(signed char* maximum, const char* block) {
    for (int lane = 0; lane < lanes; ++lane) {
        maximum[lane] = larger(static_cast<signed char>(block[lane]), maximum[lane]);
    }
}

__attribute__((always_inline)) inline int byte_max(const char* line, int count) {
    signed char maximum[lanes] = {};
    if (count >= lanes) {
        for (int at = 0; at + lanes <= count; at += lanes) {
            take_block(maximum, line + at);
        }
        take_block(maximum, line + count - lanes);
    } else {
        for (int at = 0; at < count; ++at) {
            maximum[0] = larger(static_cast<signed char>(line[at]), maximum[0]);
        }
    }
    signed char result = 0;
    for (const signed char lane : maximum) {
        result = larger(lane, result);
    }
    return result;
}

// The same loop built for the baseline x86-64 and for AVX2; find_max picks
// the widest that the processor runs.
inline int find_max_baseline(const char* line, int count) { return byte_max(line, count); }
__attribute__((target("avx2"))) inline int find_max_avx2(const char* line, int count) {
    return byte_max(line, count);
}

inline int find_max(const char* line, int count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? find_max_avx2(line, count) : find_max_baseline(line, count);
}

inline bool is_white_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips white space; false when a read failed on the way.
inline bool skip_white_space(std::FILE* input_stream) {
    int c = 0;
    do {
        c = getc_unlocked(input_stream);
    } while (is_white_space(c));
    if (c != EOF) {
        ungetc(c, input_stream);
    }
    return ferror_unlocked(input_stream) == 0;
}

// One line of at most 2000 bytes, its newline kept; false at the end of the
// input or when the read failed.
inline bool read_line(std::FILE* input_stream, char* line_buffer) {
    return fgets_unlocked(line_buffer, 2001, input_stream) != nullptr &&
           ferror_unlocked(input_stream) == 0;
}

// Reads the next record into `line_buffer` (2001 bytes) and skips the white
// space after it. Returns the record's length up to its first NUL; EOF at the
// end of the input, or when any read on the way failed (ferror tells, errno
// says why): a record read in part, or with its white space cut short, is
// never whole.
//
// The records are those of the scan format "%2000[^\n]\n", cut faster: the
// stream's line input finds the newline a buffer at a time. It stops after
// 2000 bytes, so a longer line's rest is the next record, as with the width.
inline int read_record(std::FILE* input_stream, char* line_buffer) {
    if (!read_line(input_stream, line_buffer)) {
        return EOF;
    }
    // Only the first read can stand on a newline: skip the white space there
    // as after a record, and read the record after it.
    if (line_buffer[0] == '\n' &&
        (!skip_white_space(input_stream) || !read_line(input_stream, line_buffer))) {
        return EOF;
    }
    // A newline can only be the last byte stored; behind a NUL it is never
    // measured, so it may stay there.
    std::size_t length = std::strlen(line_buffer);
    if (length > 0 && line_buffer[length - 1] == '\n') {
        line_buffer[--length] = '\0';
    }
    return skip_white_space(input_stream) ? static_cast<int>(length) : EOF;
}
