// SPDX-License-Identifier: MIT
// One record's step: read it from the dump, measure it, print its line. The
// team runs one step at a time under the step lock; tests and the fuzzer
// call the read on streams of their own.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "byte_scans.h"
#include "stream_window.h"

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;

// The output lines are gathered in a block of the program's own, and each
// full block goes to standard output with one fwrite: one fwrite a line cost
// as much as the record's read.
constexpr std::size_t output_block_size = 1 << 16;
constexpr std::size_t longest_line = 24;  // format_line writes at most this many bytes

// A line number's decimal digits, kept beside it and counted up with it: the
// numbers only go up by one, so a step changes one digit, and one step in
// ten another, where a conversion from binary takes a division a digit pair.
struct line_number_text {
    char digits[16];  // room for the 10 of INT_MAX, copied whole
    std::size_t size;
};

inline void count_up(line_number_text* number) {
    std::size_t at = number->size;
    while (at > 0 && number->digits[at - 1] == '9') {
        number->digits[--at] = '0';
    }
    if (at > 0) {
        ++number->digits[at - 1];
    } else {  // 9 to 10, 99 to 100 …: every digit is now 0
        number->digits[0] = '1';
        number->digits[number->size++] = '0';
    }
}

// ": M\n" for every maximum M from 0 to 127, copied whole.
struct maximum_text {
    char bytes[8];
    std::size_t size;
};

constexpr std::array<maximum_text, 128> make_maximum_texts() {
    std::array<maximum_text, 128> texts{};
    for (int maximum = 0; maximum < 128; ++maximum) {
        maximum_text& text = texts[static_cast<std::size_t>(maximum)];
        text.bytes[text.size++] = ':';
        text.bytes[text.size++] = ' ';
        if (maximum >= 100) {
            text.bytes[text.size++] = static_cast<char>('0' + maximum / 100);
        }
        if (maximum >= 10) {
            text.bytes[text.size++] = static_cast<char>('0' + maximum / 10 % 10);
        }
        text.bytes[text.size++] = static_cast<char>('0' + maximum % 10);
        text.bytes[text.size++] = '\n';
    }
    return texts;
}

inline constexpr std::array<maximum_text, 128> maximum_texts = make_maximum_texts();

// The output line, the bytes of "%d: %d\n", for the line number whose text is
// `number` and a maximum in 0..127, as find_max gives it. Writes
// longest_line bytes at most; returns the line's length.
inline std::size_t format_line(char* line, const line_number_text& number, int maximum) {
    const maximum_text& text = maximum_texts[static_cast<std::size_t>(maximum)];
    std::memcpy(line, number.digits, sizeof number.digits);
    std::memcpy(line + number.size, text.bytes, sizeof text.bytes);
    return number.size + text.size;
}

// A build of the white space skip: skip_white_space_blocks_baseline,
// skip_white_space_blocks_avx2, or skip_white_space_blocks, which picks.
using white_space_skip = char* (*)(char*, const char*);

// Past the white space at `at` in [at, end): the first other byte, or end.
template <white_space_skip skip_blocks>
inline char* skip_in_window(char* at, char* end) {
    char* stop = skip_blocks(at, end);
    if (end - stop < 16) {  // the blocks stop short of the last 15 bytes
        while (stop < end && is_white_space(static_cast<unsigned char>(*stop))) {
            ++stop;
        }
    }
    return stop;
}

// Skips white space; false when a read failed on the way.
template <white_space_skip skip_blocks = skip_white_space_blocks>
inline bool skip_white_space(std::FILE* input_stream) {
    while (refill(input_stream)) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        char* const stop = skip_in_window<skip_blocks>(at, at + ahead);
        consume(input_stream, static_cast<std::size_t>(stop - at));
        if (stop < at + ahead) {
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
// record is copied; EOF at the end of the input, or when a read failed before
// the record was whole (ferror tells, errno says why). A record is whole once
// its newline or its 2000th byte is read: a read that fails in the white
// space after it leaves the record returned and the stream's error set.
// `cut_by_end`, if given, tells whether the end of the input ended the
// record, where a newline or the width would have.
//
// The records are those of the scan format "%2000[^\n]\n": at most 2000
// bytes up to a newline, so a longer line's rest is the next record.
template <window_copy copy = copy_window, white_space_skip skip = skip_white_space_blocks>
inline int read_record(std::FILE* input_stream, char* line_buffer, int* maximum,
                       bool* cut_by_end = nullptr) {
    if (!refill(input_stream)) {
        return EOF;
    }
    // Only the first read can stand on a newline: skip the white space there
    // as after a record, and read the record after it.
    char* first = nullptr;
    window(input_stream, &first);
    if (*first == '\n' && (!skip_white_space<skip>(input_stream) || !refill(input_stream))) {
        return EOF;
    }
    std::size_t stored = 0;
    int stored_maximum = 0;
    bool nul = false;
    for (;;) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        const char* const end = at + std::min(ahead, 2000 - stored);
        char* const cut = at + (copy(at, end, line_buffer + stored, &stored_maximum, &nul) - at);
        stored += static_cast<std::size_t>(cut - at);
        if (cut < end) {
            // At the newline: most records have the white space after them,
            // and the next record's first byte, in the same window.
            char* const stop = skip_in_window<skip>(cut, at + ahead);
            consume(input_stream, static_cast<std::size_t>(stop - at));
            if (stop == at + ahead) {
                skip_white_space<skip>(input_stream);
            }
            break;
        }
        consume(input_stream, static_cast<std::size_t>(cut - at));
        if (stored == 2000) {
            skip_white_space<skip>(input_stream);
            break;
        }
        if (!refill(input_stream)) {
            if (ferror_unlocked(input_stream) != 0) {
                return EOF;
            }
            if (cut_by_end != nullptr) {
                *cut_by_end = true;
            }
            break;
        }
    }
    line_buffer[stored] = '\0';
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
    line_number_text line_number_digits;  // line_number in decimal
    int lines_read;
    int line_length;
    int max_lines;
    bool stopped;  // at the end of the input, a failed read, or output that cannot be written
    int read_error;
    int write_error;
    bool shrunk;   // the dump lost bytes while it was read
    char* output;  // output_block_size bytes of lines not yet written
    std::size_t output_used;
    // The block is written once it holds more: 0 on a terminal, where each
    // line goes out as it is made, as the line-buffered stream would have it.
    std::size_t output_limit;
};

// Hands the lines gathered to standard output. On a terminal the stream is
// line-buffered: a write that fails there leaves fwrite's count whole and
// sets only the error flag.
inline void write_output(shared_state* run) {
    const std::size_t size = run->output_used;
    run->output_used = 0;
    if (fwrite_unlocked(run->output, 1, size, stdout) != size || ferror_unlocked(stdout) != 0) {
        run->write_error = errno;
        run->stopped = true;
    }
}

// Whether a regular file is now smaller than `size_at_open`.
inline bool shrank(std::FILE* input_stream, off_t size_at_open) {
    struct stat now {};
    return fstat(fileno(input_stream), &now) == 0 && S_ISREG(now.st_mode) &&
           now.st_size < size_at_open;
}

// One step: the limit, the read, the end and shrink checks, the output line
// and the counters, for one record. False when the worker is finished.
template <window_copy copy = copy_window, white_space_skip skip = skip_white_space_blocks>
inline bool record_step(shared_state* run) {
    if (run->stopped || run->lines_read >= run->max_lines) {
        return false;
    }
    bool cut_by_end = false;
    int maximum = 0;
    run->line_length =
        read_record<copy, skip>(run->input_stream, run->line_buffer, &maximum, &cut_by_end);
    if (run->line_length == EOF || feof_unlocked(run->input_stream) != 0 ||
        ferror_unlocked(run->input_stream) != 0) {
        // A failed read, or the end: if the dump shrank, what it held past
        // here is lost, and a record that the end cut may be only part of one.
        // A record read whole before a failed read is still printed.
        run->stopped = true;
        if (ferror_unlocked(run->input_stream) != 0) {
            run->read_error = errno;
        } else {
            run->shrunk = shrank(run->input_stream, run->size_at_open);
        }
    }
    if (run->line_length != EOF && !(run->shrunk && cut_by_end)) {
        run->output_used +=
            format_line(run->output + run->output_used, run->line_number_digits, maximum);
        ++run->line_number;
        count_up(&run->line_number_digits);
        ++run->lines_read;
        if (run->output_used > run->output_limit) {
            write_output(run);
        }
    }
    return true;
}
