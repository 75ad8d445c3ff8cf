// The record step's two pieces, kept here so that tests and the fuzzer can
// drive them on in-memory streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;

// Largest character code among the first `count` bytes. Bytes are signed, so
// those above 0x7F never raise it: the result lies in 0..127. Byte lanes keep
// the vectors wide; the start at 0 clamps the result.
__attribute__((always_inline)) inline int byte_max(const char* line, int count) {
    signed char maximum = 0;
#pragma omp simd reduction(max : maximum)
    for (int i = 0; i < count; ++i) {
        const auto code = static_cast<signed char>(line[i]);
        maximum = code > maximum ? code : maximum;
    }
    return maximum;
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
