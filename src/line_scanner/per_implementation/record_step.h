// SPDX-License-Identifier: MIT
// One record's step: read it from the dump, measure it, print its line; the
// same steps for the records that lie whole in the window; and a worker's
// share of the run, its steps in the critical section. Written once and
// compiled once for each implementation, after byte_scans.h and in the same
// namespace, so that each one's scans are inlined into its read:
// implementations.h includes it, and it then includes nothing itself. Read
// alone, it reads as the baseline, in a namespace of its own.
#if !defined(LINE_SCANNER_IMPLEMENTATION)
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "byte_scans.h"
#include "run_state.h"
#include "scan_format.h"
#include "stream_window.h"
namespace line_scanner::read_alone {
#endif

// Past the white space at `at` in [at, end): the first other byte, or end.
inline char* skip_in_window(char* at, char* end) {
    char* stop = skip_white_space_blocks(at, end);
    if (end - stop < 16) {  // the blocks stop short of the last 15 bytes
        while (stop < end && is_white_space(static_cast<unsigned char>(*stop))) {
            ++stop;
        }
    }
    return stop;
}

// Skips white space; false when a read failed on the way.
inline bool skip_white_space(std::FILE* input_stream) {
    while (refill(input_stream)) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        char* const stop = skip_in_window(at, at + ahead);
        consume(input_stream, static_cast<std::size_t>(stop - at));
        if (stop < at + ahead) {
            break;
        }
    }
    return ferror_unlocked(input_stream) == 0;
}

// Reads the next record into `line_buffer` (line_buffer_size bytes),
// NUL-terminated, and skips the white space after it. Returns the record's
// length up to its first NUL, and sets `maximum` to find_max of that many
// bytes, both found as the record is copied; EOF at the end of the input, or
// when a read failed before the record was whole (ferror tells, errno says
// why). A record is whole once its newline or its record_width-th byte is
// read: a read that fails in the white space after it leaves the record
// returned and the stream's error set. `cut_by_end`, if given, tells whether
// the end of the input ended the record, where a newline or the width would
// have.
//
// The records are those of the scan format "%2000[^\n]\n": at most 2000
// bytes up to a newline, so a longer line's rest is the next record.
inline int read_record(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end) {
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
    constexpr auto width = static_cast<std::size_t>(record_width);
    std::size_t stored = 0;
    int stored_maximum = 0;
    bool nul = false;
    for (;;) {
        char* at = nullptr;
        const std::size_t ahead = window(input_stream, &at);
        const char* const end = at + std::min(ahead, width - stored);
        char* const cut =
            at + (copy_window(at, end, line_buffer + stored, &stored_maximum, &nul) - at);
        stored += static_cast<std::size_t>(cut - at);
        if (cut < end) {
            // At the newline: most records have the white space after them,
            // and the next record's first byte, in the same window.
            char* const stop = skip_in_window(cut, at + ahead);
            consume(input_stream, static_cast<std::size_t>(stop - at));
            if (stop == at + ahead) {
                skip_white_space(input_stream);
            }
            break;
        }
        consume(input_stream, static_cast<std::size_t>(cut - at));
        if (stored == width) {
            skip_white_space(input_stream);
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

// One step: the limit, the read, the end and shrink checks, the output line
// and the counters, for one record. False when the worker is finished.
inline bool record_step(shared_state* run) {
    if (run->stopped || run->lines_read >= run->max_lines) {
        return false;
    }
    bool cut_by_end = false;
    int maximum = 0;
    run->line_length = read_record(run->input_stream, run->line_buffer, &maximum, &cut_by_end);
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
        run->output_used += format_line(run->output + run->output_used, run->line_number, maximum);
        count_up(&run->line_number);
        ++run->lines_read;
        if (run->output_used > run->output_limit) {
            write_output(run);
        }
    }
    return true;
}

// The steps of the records that lie whole in the window: what record_step
// does for each, with the read position, the counters and the output in
// locals, stored once a window. Each record is measured in place, and only
// the last is copied to the line buffer, as the step leaves it. It stops
// before a record that holds a NUL, or that the window's end may cut, or
// whose white space after it reaches the window's end: the step reads those.
// Called after a step, so that the window starts at a record. The records
// that end within 64 bytes of the first of them are cut from one chunk's
// bits: on the baseline, lines of 2 bytes in 0.75 of the time of a record at
// a time (one worker, AMD EPYC).
inline void window_steps(shared_state* run) {
    if (run->stopped) {
        return;
    }
    char* start = nullptr;
    const std::size_t ahead = window(run->input_stream, &start);
    char* const window_end = start + ahead;
    // Copies, as each output byte may alias the state for the compiler.
    char* const output = run->output;
    const std::size_t output_limit = run->output_limit;
    const int max_lines = run->max_lines;
    line_number_text number = run->line_number;
    int lines_read = run->lines_read;
    std::size_t output_used = run->output_used;
    const char* last = nullptr;  // the last record, once there is one
    int length = 0;

    char* record = start;                // the next record's first byte
    bool more = lines_read < max_lines;  // the step may have read the last
    // Its output line and counters, for the record [record, cut) and its
    // maximum; false once the worker is finished.
    const auto emit = [&](const char* cut, int maximum) {
        last = record;
        length = static_cast<int>(cut - record);
        output_used += format_line(output + output_used, number, maximum);
        count_up(&number);
        ++lines_read;
        if (output_used > output_limit) {
            run->output_used = output_used;
            write_output(run);
            output_used = run->output_used;
            if (run->stopped) {
                return false;
            }
        }
        return lines_read < max_lines;
    };
    // Whether the last record and the white space after it fit in a chunk:
    // records of one shape follow each other, and a long record costs the
    // chunk's look at it.
    bool chunk_pays = true;
    // The records that end in a chunk from the first of them, several a
    // chunk; a longer one by the window's pass from its start. A chunk's
    // lanes are read up to 64 bytes past it.
    while (more && window_end - record >= 2 * chunk_size) {
        char* const seen = record;
        std::uint64_t newlines = chunk_pays ? newlines_in_chunk(seen) : 0;
        if (newlines != 0) {
            const chunk_bits bits = bits_of_chunk(seen);
            int from = 0;  // the record's lane
            do {
                const int end = __builtin_ctzll(newlines);
                const std::uint64_t to_end = (std::uint64_t{1} << static_cast<unsigned>(end)) - 1;
                const std::uint64_t after = bits.others & ~to_end;
                char* const next = after != 0 ? seen + __builtin_ctzll(after)
                                              : skip_in_window(seen + chunk_size, window_end);
                if ((bits.zeros & to_end) >> static_cast<unsigned>(from) != 0 ||
                    next == window_end) {
                    more = false;
                    break;
                }
                more = emit(seen + end, lanes_max(seen, from, end));
                record = next;
                if (after == 0) {
                    chunk_pays = next - last < chunk_size;
                    break;
                }
                from = static_cast<int>(next - seen);
                newlines &= ~std::uint64_t{0} << static_cast<unsigned>(from);
            } while (more && newlines != 0);
            continue;
        }
        const char* const end =
            window_end - record > record_width ? record + record_width : window_end;
        int maximum = 0;
        bool nul = false;
        const char* const cut = measure_window(record, end, &maximum, &nul);
        char* const next = skip_in_window(record + (cut - record), window_end);
        if (nul || cut == window_end || next == window_end) {
            break;
        }
        chunk_pays = next - record < chunk_size;
        more = emit(cut, maximum);
        record = next;
    }
    consume(run->input_stream, static_cast<std::size_t>(record - start));
    run->line_number = number;
    run->lines_read = lines_read;
    run->output_used = output_used;
    if (last != nullptr) {  // as the step leaves it
        std::memcpy(run->line_buffer, last, static_cast<std::size_t>(length));
        run->line_buffer[length] = '\0';
        run->line_length = length;
    }
}

// A worker's share of the run, in the critical section: every step until the
// run is finished. Flattened, so that the step, the read and the scans are
// one function of this implementation's, not calls for every record.
__attribute__((flatten)) inline void work(shared_state* run) {
    while (record_step(run)) {
        window_steps(run);
    }
}

#if !defined(LINE_SCANNER_IMPLEMENTATION)
}  // namespace line_scanner::read_alone
#endif
