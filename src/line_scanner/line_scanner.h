// The record step's two pieces, kept here so that tests and the fuzzer can
// drive them on in-memory streams.
#pragma once

#include <cstddef>
#include <cstdio>

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;

// Largest character code among the first `count` bytes. Bytes are signed, so
// those above 0x7F never raise it: the result lies in 0..127.
inline int find_max(const char* line, int count) {
    int maximum = 0;
#pragma omp simd reduction(max : maximum)
    for (int i = 0; i < count; ++i) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): signed bytes are the point
        const int code = static_cast<signed char>(line[i]);
        maximum = code > maximum ? code : maximum;
    }
    return maximum;
}

// Reads the next record into `line_buffer` (2001 bytes) and skips the white
// space after it. Returns 1 when a record was stored; EOF at the end of the
// input, or when any read on the way failed (ferror tells, errno says why):
// a record read in part, or with its white space cut short, is never whole.
inline int read_record(std::FILE* input_stream, char* line_buffer) {
    // The width keeps a long line inside the buffer; its rest is the next record.
    int result = std::fscanf(input_stream, "%2000[^\n]\n", line_buffer);
    if (result == 0) {
        // Only the first read can stand on a newline: skip the white space
        // there as after a record, instead of matching nothing forever.
        if (std::fscanf(input_stream, " ") == EOF) {
            return EOF;
        }
        result = std::fscanf(input_stream, "%2000[^\n]\n", line_buffer);
    }
    return std::ferror(input_stream) != 0 ? EOF : result;
}
