// SPDX-License-Identifier: MIT
// What every implementation of the record step shares: the run's
// constants, the state that the team shares, the white space of the scan
// format, and the output line.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace line_scanner {

// The scan format's width: a record holds at most this many bytes, and a
// longer line's rest is the next record.
constexpr int record_width = 2000;
// A record and its NUL.
constexpr std::size_t line_buffer_size = record_width + 1;
// The most records that a run reads and prints.
constexpr int line_limit = 1000000;
// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;
// The output lines are gathered in a block of the program's own, and each
// full block goes to standard output with one fwrite: one fwrite a line cost
// as much as the record's read.
constexpr std::size_t output_block_size = 1 << 16;

// The white space of the scan format's directive: space, \t \n \v \f \r.
constexpr std::uint64_t white_space_bytes =
    1ULL << ' ' | 1ULL << '\t' | 1ULL << '\n' | 1ULL << '\v' | 1ULL << '\f' | 1ULL << '\r';

// The test has no branch on the byte, so that a run of spaces and tabs mixed
// at random costs no more than a run of spaces.
inline bool is_white_space(unsigned char c) {
    return ((white_space_bytes >> (c & 63U)) & static_cast<std::uint64_t>(c < 64)) != 0;
}

// A line number in decimal, counted up a step at a time: the numbers only
// go up by one, so a step changes one digit, and one step in ten another,
// where a conversion from binary takes a division a digit pair.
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

// format_line copies both texts whole: the most that it writes.
constexpr std::size_t longest_line = sizeof(line_number_text::digits) + sizeof(maximum_text::bytes);

// The output line, the bytes of "%d: %d\n", for the line number `number`
// and a maximum in 0..127, as find_max gives it. Writes longest_line bytes
// at most; returns the line's length.
inline std::size_t format_line(char* line, const line_number_text& number, int maximum) {
    const maximum_text& text = maximum_texts[static_cast<std::size_t>(maximum)];
    std::memcpy(line, number.digits, sizeof number.digits);
    std::memcpy(line + number.size, text.bytes, sizeof text.bytes);
    return number.size + text.size;
}

// What the team shares for the whole run. main sets it up; only the worker
// in the critical section touches it.
struct shared_state {
    std::FILE* input_stream;
    char* line_buffer;             // line_buffer_size bytes
    off_t size_at_open;            // of a regular file; 0 for a pipe or a device
    line_number_text line_number;  // what is printed before the maximum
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

// The shared state at the start of a run: no record read yet, the line
// number 0, the output block empty; the block is written once it holds more
// than `output_limit` bytes.
inline shared_state start_run(std::FILE* input_stream, char* line_buffer, off_t size_at_open,
                              char* output, std::size_t output_limit) {
    shared_state run{};
    run.input_stream = input_stream;
    run.line_buffer = line_buffer;
    run.size_at_open = size_at_open;
    run.line_number = {{'0'}, 1};
    run.lines_read = 0;
    run.line_length = 0;
    run.max_lines = line_limit;
    run.output = output;
    run.output_used = 0;
    run.output_limit = output_limit;
    return run;
}

// Hands the lines gathered to standard output, under its own lock: the
// runtime's threads may write there too. On a terminal the stream is
// line-buffered: a write that fails there leaves fwrite's count whole and
// sets only the error flag.
inline void write_output(shared_state* run) {
    const std::size_t size = run->output_used;
    run->output_used = 0;
    if (std::fwrite(run->output, 1, size, stdout) != size || std::ferror(stdout) != 0) {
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

}  // namespace line_scanner
