// SPDX-License-Identifier: MIT
// What the team shares for the whole run, and what the run tells of the
// dump at its end.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "output_line.h"
#include "scan_format.h"

namespace line_scanner {

// The input stream's buffer: large blocks save most of the read calls.
constexpr std::size_t input_buffer_size = 1 << 18;
// The output lines are gathered in a block of the program's own, and each
// full block goes to standard output with one fwrite: one fwrite a line cost
// as much as the record's read.
constexpr std::size_t output_block_size = 1 << 16;

// The line numbers' text holds 8 digits, and is counted up past the last.
static_assert(record_limit < 100000000);

// What the team shares for the whole run. main sets it up; only the worker
// in the critical section touches it.
struct shared_state {
    std::FILE* input_stream = nullptr;
    char* line_buffer = nullptr;  // line_buffer_size bytes
    off_t size_at_open = 0;       // of a regular file; 0 for a pipe or a device
    line_number_text line_number = first_line_number;  // what is printed before the maximum
    int lines_read = 0;
    int line_length = 0;
    int max_lines = record_limit;
    bool stopped =
        false;  // at the end of the input, a failed read, or output that cannot be written
    int read_error = 0;
    int write_error = 0;
    bool shrunk = false;     // the dump lost bytes while it was read
    char* output = nullptr;  // output_block_size bytes of lines not yet written
    std::size_t output_used = 0;
    // The block is written once it holds more: 0 on a terminal, where each
    // line goes out as it is made, as the line-buffered stream would have it.
    std::size_t output_limit = 0;
};

// The shared state at the start of a run, whose output block is written
// once it holds more than `output_limit` bytes.
inline shared_state start_run(std::FILE* input_stream, char* line_buffer, off_t size_at_open,
                              char* output, std::size_t output_limit) {
    shared_state run;
    run.input_stream = input_stream;
    run.line_buffer = line_buffer;
    run.size_at_open = size_at_open;
    run.output = output;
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

// What a run that read the dump to its end tells of it by its size and
// modification time against `opened`, its status at open, as archivers do:
// "shrank", "changed" (rewritten in place, or grown), or null. A run that
// stopped at its limit read nothing past its last record: it is told nothing.
inline const char* dump_change(const shared_state& run, const struct stat& opened) {
    const bool to_its_end = run.lines_read < run.max_lines || feof_unlocked(run.input_stream) != 0;
    struct stat now {};
    if (!to_its_end || !S_ISREG(opened.st_mode) || fstat(fileno(run.input_stream), &now) != 0) {
        return nullptr;
    }
    if (run.shrunk || now.st_size < opened.st_size) {
        return "shrank";
    }
    const bool changed = now.st_size != opened.st_size ||
                         now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
                         now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
    return changed ? "changed" : nullptr;
}

}  // namespace line_scanner
