// SPDX-License-Identifier: MIT
// What the team shares for the whole run.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

#include "output_line.h"
#include "scan_format.h"

namespace line_scanner {

constexpr std::size_t input_buffer_size = 1 << 18;  // large blocks save read calls

// What the team shares for the whole run, set up by main as
// {input_stream, line_buffer, size_at_open, output}; only the worker in the
// critical section touches it.
struct run_state {
    std::FILE* input_stream = nullptr;
    char* line_buffer = nullptr;  // line_buffer_size bytes
    off_t size_at_open = 0;       // of a regular file; 0 for a pipe or a device
    output_block output;
    line_number_text line_number = first_line_number;  // what is printed before the maximum
    int lines_read = 0;
    int max_lines = record_limit;
    bool stopped = false;  // at the end, a failed read or a failed write
    int read_error = 0;
    bool shrunk = false;  // the dump lost bytes while it was read
};

// Whether a regular file is now smaller than `size_at_open`.
inline bool shrank(std::FILE* input_stream, off_t size_at_open) {
    struct stat now {};
    return fstat(fileno(input_stream), &now) == 0 && S_ISREG(now.st_mode) &&
           now.st_size < size_at_open;
}

}  // namespace line_scanner
