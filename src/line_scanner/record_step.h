// One record's step: read it from the dump, measure it, print its line. The
// team runs one step at a time under the step lock; tests and the fuzzer
// call the read on streams of their own.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "byte_scans.h"
#include "stream_window.h"

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;

// The output line, the bytes of "%d: %d\n"; `line` holds at least 24 bytes.
// Returns its length.
inline std::size_t format_line(char* line, int line_number, int maximum) {
    char* end = std::to_chars(line, line + 11, line_number).ptr;
    *end++ = ':';
    *end++ = ' ';
    end = std::to_chars(end, end + 11, maximum).ptr;
    *end++ = '\n';
    return static_cast<std::size_t>(end - line);
}

// Skips white space; false when a read failed on the way.
inline bool skip_white_space(std::FILE* input_stream) {
    while (refill(input_stream)) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        char* const end = at + ahead;
        char* stop = skip_white_space_blocks(at, end);
        while (stop < end && is_white_space(static_cast<unsigned char>(*stop))) {
            ++stop;
        }
        consume(input_stream, static_cast<std::size_t>(stop - at));
        if (stop < end) {
            break;
        }
    }
    return ferror_unlocked(input_stream) == 0;
}

// A build of the window copy: copy_window_baseline, copy_window_avx2, or
// copy_window, which picks the widest that the processor runs.
using window_copy = const char* (*)(const char*, const char*, char*, int*, bool*);

// Reads the next record into `line_buffer` (2001 bytes), NUL-terminated, and
// skips the white space after it. Returns the record's length up to its first
// NUL, and sets `maximum` to find_max of that many bytes, both found as the
// record is copied; EOF at the end of the input, or when any read on the way
// failed (ferror tells, errno says why): a record read in part, or with its
// white space cut short, is never whole. `cut_by_end`, if given, tells
// whether the end of the input ended the record, where a newline or the width
// would have.
//
// The records are those of the scan format "%2000[^\n]\n": at most 2000
// bytes up to a newline, so a longer line's rest is the next record.
template <window_copy copy = copy_window>
inline int read_record(std::FILE* input_stream, char* line_buffer, int* maximum,
                       bool* cut_by_end = nullptr) {
    if (!refill(input_stream)) {
        return EOF;
    }
    // Only the first read can stand on a newline: skip the white space there
    // as after a record, and read the record after it.
    char* first = nullptr;
    window(input_stream, &first);
    if (*first == '\n' && (!skip_white_space(input_stream) || !refill(input_stream))) {
        return EOF;
    }
    std::size_t stored = 0;
    int stored_maximum = 0;
    bool nul = false;
    for (;;) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        const char* const end = at + std::min(ahead, 2000 - stored);
        const char* const cut = copy(at, end, line_buffer + stored, &stored_maximum, &nul);
        const auto count = static_cast<std::size_t>(cut - at);
        stored += count;
        consume(input_stream, count);
        if (cut < end || stored == 2000) {
            break;
        }
        if (!refill(input_stream)) {
            if (cut_by_end != nullptr) {
                *cut_by_end = true;
            }
            break;
        }
    }
    line_buffer[stored] = '\0';
    if (ferror_unlocked(input_stream) != 0 || !skip_white_space(input_stream)) {
        return EOF;
    }
    if (nul) {
        // Measured again up to the NUL: a rare record.
        const auto length = static_cast<int>(std::strlen(line_buffer));
        *maximum = find_max(line_buffer, length);
        return length;
    }
    *maximum = stored_maximum;
    return static_cast<int>(stored);
}

// What the team shares for the whole run. main sets it up; only the worker
// that holds the step lock touches it.
struct shared_state {
    std::FILE* input_stream;
    char* line_buffer;
    off_t size_at_open;  // of a regular file; 0 for a pipe or a device
    int line_number;
    int lines_read;
    int line_length;
    int max_lines;
    bool stopped;  // at the end of the input, a failed read, or output that cannot be written
    int read_error;
    int write_error;
    bool shrunk;  // the dump lost bytes while it was read
};

// Whether a regular file is now smaller than `size_at_open`.
inline bool shrank(std::FILE* input_stream, off_t size_at_open) {
    struct stat now {};
    return fstat(fileno(input_stream), &now) == 0 && S_ISREG(now.st_mode) &&
           now.st_size < size_at_open;
}

// One step: the limit, the read, the end and shrink checks, the output line
// and the counters, for one record. False when the worker is finished.
template <window_copy copy = copy_window>
inline bool record_step(shared_state* run) {
    if (run->stopped || run->lines_read >= run->max_lines) {
        return false;
    }
    bool cut_by_end = false;
    int maximum = 0;
    run->line_length =
        read_record<copy>(run->input_stream, run->line_buffer, &maximum, &cut_by_end);
    if (run->line_length == EOF || feof_unlocked(run->input_stream) != 0) {
        // A failed read, or the end: if the dump shrank, what it held past
        // here is lost, and a record that the end cut may be only part of one.
        run->stopped = true;
        if (ferror_unlocked(run->input_stream) != 0) {
            run->read_error = errno;
        } else {
            run->shrunk = shrank(run->input_stream, run->size_at_open);
        }
    }
    if (run->line_length != EOF && !(run->shrunk && cut_by_end)) {
        char line[24];
        const std::size_t size = format_line(line, run->line_number, maximum);
        // On a terminal the stream is line-buffered: a write that fails there
        // leaves the count whole and sets only the error flag.
        if (fwrite_unlocked(line, 1, size, stdout) != size || ferror_unlocked(stdout) != 0) {
            run->write_error = errno;
            run->stopped = true;
        }
        ++run->line_number;
        ++run->lines_read;
    }
    return true;
}
