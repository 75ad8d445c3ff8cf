// SPDX-License-Identifier: MIT
// The record read in the scan format's own terms: the reference that defines
// the records, which read_record must match byte for byte. The tests, the
// fuzzer and the benchmark use it; the scanner does not.
#pragma once

#include <cstdio>
#include <cstring>

// Returns as read_record does. The scan format stores a record and returns 1
// even where a read failed right after it; the record is whole only if the
// width or a newline ended it, and only the white space after a record
// that the width did not end begins with its newline.
inline int scan_record(std::FILE* input_stream, char* line_buffer) {
    int record_end = 0;
    int white_space_end = 0;
    // The width keeps a long line inside the buffer; its rest is the next record.
    int result =
        std::fscanf(input_stream, "%2000[^\n]%n\n%n", line_buffer, &record_end, &white_space_end);
    if (result == 0) {
        // Only the first read can stand on a newline: skip the white space
        // there as after a record, instead of matching nothing forever.
        if (std::fscanf(input_stream, " ") == EOF || std::ferror(input_stream) != 0) {
            return EOF;
        }
        result = std::fscanf(input_stream, "%2000[^\n]%n\n%n", line_buffer, &record_end,
                             &white_space_end);
    }
    const bool whole = record_end == 2000 || white_space_end > record_end;
    if (result != 1 || (std::ferror(input_stream) != 0 && !whole)) {
        return EOF;
    }
    return static_cast<int>(std::strlen(line_buffer));
}
