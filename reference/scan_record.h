// SPDX-License-Identifier: MIT
// The record read in the scan format's own terms: the reference that defines
// the records, which read_record must match byte for byte. The fuzzer and the
// benchmark use it; the scanner does not.
#pragma once

#include <cstdio>
#include <cstring>

// Returns as read_record does.
inline int scan_record(std::FILE* input_stream, char* line_buffer) {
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
    if (result != 1 || std::ferror(input_stream) != 0) {
        return EOF;
    }
    return static_cast<int>(std::strlen(line_buffer));
}
