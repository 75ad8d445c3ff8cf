// SPDX-License-Identifier: MIT
// A stream of the tests' own, the check that a record read agrees with the
// scan format on it, read by read, and a run of the worker's share or of the
// steps alone on it: what the step tests and the fuzzer both run. The source
// gives a dump out in reads of the lengths that a pattern picks, short ones
// as a pipe gives them, and can fail once at a chosen place, as a disk with
// a bad block does.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plain_max.h"
#include "run_state.h"
#include "scan_record.h"
#include "stream_window.h"

namespace line_scanner {

struct stream_source {
    const char* bytes;
    std::size_t size;
    unsigned pattern = 0;                                // odd: most reads short
    std::size_t fail_at = static_cast<std::size_t>(-1);  // past the end: never fails
    std::size_t at = 0;
    bool failed = false;
    unsigned calls = 0;
};

inline ssize_t read_stream_source(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<stream_source*>(cookie);
    if (source->at == source->fail_at && !source->failed) {
        source->failed = true;  // once: a retry would go on past the fault
        errno = EIO;
        return -1;
    }
    const std::size_t end =
        source->at < source->fail_at ? std::min(source->fail_at, source->size) : source->size;
    std::size_t count = std::min(size, end - source->at);
    ++source->calls;
    // Every fourth read fills the buffer.
    if ((source->pattern & 1U) != 0 && source->calls % 4 != 0) {
        count = std::min<std::size_t>(count, 1 + (source->calls * source->pattern) % 67);
    }
    if (count > 0) {
        std::memcpy(buffer, source->bytes + source->at, count);
    }
    source->at += count;
    return static_cast<ssize_t>(count);
}

// The source as a stream, with a buffer of `buffer` bytes if it is not empty.
inline std::FILE* open_stream_source(stream_source* source, std::vector<char>* buffer) {
    std::FILE* stream = fopencookie(source, "r", {read_stream_source, nullptr, nullptr, nullptr});
    if (stream != nullptr && !buffer->empty()) {
        std::setvbuf(stream, buffer->data(), _IOFBF, buffer->size());
    }
    return stream;
}

// Where the stream stands: what the source gave less what is still ahead.
inline long stream_position(std::FILE* stream, const stream_source& source) {
    char* ahead = nullptr;
    return static_cast<long>(source.at - window(stream, &ahead));
}

using record_read = int (*)(std::FILE* input_stream, char* line_buffer, int* maximum,
                            bool* cut_by_end);

// Reads `size` bytes of `bytes` record by record with `read`, through a
// stream buffer of `buffer_size` bytes and reads that `pattern` picks, beside
// the scan format. Returns what differed first, or "" where nothing did: the
// result, the position and the stored bytes as the scan format's, each
// record the input's bytes up to a newline, the width or the end with only
// white space skipped after it, its maximum the plain one, and the end's cut
// told rightly.
inline std::string disagreement(record_read read, const char* bytes, std::size_t size,
                                std::size_t buffer_size, unsigned pattern) {
    stream_source source{bytes, size, pattern};
    std::vector<char> input_buffer(buffer_size);
    std::FILE* input = open_stream_source(&source, &input_buffer);
    std::FILE* reference = fmemopen(const_cast<char*>(bytes), size, "r");
    // Exact heap blocks, so that AddressSanitizer catches a write past them.
    char* line_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    char* reference_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    if (input == nullptr || reference == nullptr || line_buffer == nullptr ||
        reference_buffer == nullptr) {
        std::abort();
    }
    std::string differs;
    const auto check = [&](bool holds, const char* what) {
        if (!holds && differs.empty()) {
            differs = what;
        }
        return holds;
    };
    long start = 0;
    for (int records = 0; differs.empty(); ++records) {
        int maximum = -1;
        bool cut_by_end = false;
        const int result = read(input, line_buffer, &maximum, &cut_by_end);
        const long end = stream_position(input, source);
        if (!check(result == scan_record(reference, reference_buffer),
                   "read result differs from the scan format's") ||
            !check(end == std::ftell(reference), "read position differs from the scan format's") ||
            result == EOF) {
            break;
        }
        check(std::strcmp(line_buffer, reference_buffer) == 0,
              "stored bytes differ from the scan format's");
        check(end > start, "a read consumed nothing");
        // Only a dump that begins with a newline has white space before its first record.
        if (records == 0 && bytes[0] == '\n') {
            while (is_white_space(static_cast<unsigned char>(bytes[start]))) {
                ++start;
            }
        }
        // What was consumed is the record, then white space only: without that
        // white space it must fit the buffer and hold no newline.
        long record_end = end;
        while (record_end > start &&
               is_white_space(static_cast<unsigned char>(bytes[record_end - 1]))) {
            --record_end;
        }
        const auto consumed = static_cast<std::size_t>(record_end - start);
        check(consumed <= static_cast<std::size_t>(record_width), "record longer than the width");
        check(std::memchr(bytes + start, '\n', consumed) == nullptr, "record holds a newline");
        // The stored bytes up to the first NUL are the input's, in order, and
        // measured as find_max measures them.
        const std::size_t length = std::strlen(line_buffer);
        check(static_cast<std::size_t>(result) == length, "record measured wrongly");
        check(maximum == plain_max(line_buffer, result), "maximum differs from the plain maximum");
        const char* after = bytes + start + length;
        if (!check(length <= static_cast<std::size_t>(record_width) && after <= bytes + end,
                   "stored more than was read")) {
            break;
        }
        check(std::memcmp(line_buffer, bytes + start, length) == 0,
              "stored bytes differ from the input");
        if (after == bytes + size || *after != '\0') {
            // No NUL inside: the record ran to a newline, the cut or the end,
            // and all that followed it was skipped white space.
            check(after == bytes + size || *after == '\n' ||
                      length == static_cast<std::size_t>(record_width),
                  "record cut short");
            for (const char* c = after; c < bytes + end; ++c) {
                check(is_white_space(static_cast<unsigned char>(*c)), "bytes lost after a record");
            }
        }
        // Only a record that ran into the end, short of the width, was cut by it.
        const auto left = static_cast<std::size_t>(static_cast<long>(size) - start);
        check(cut_by_end == (left < static_cast<std::size_t>(record_width) &&
                             std::memchr(bytes + start, '\n', left) == nullptr),
              "the end's cut told wrongly");
        start = end;
    }
    if (differs.empty()) {
        check(stream_position(input, source) == static_cast<long>(size),
              "input left unread at the end");
        check(std::ferror(input) == 0, "a read of memory failed");
    }
    std::fclose(input);
    std::fclose(reference);
    std::free(line_buffer);
    std::free(reference_buffer);
    return differs;
}

// How a run ended: the lines not yet written, the counters, the stop and its
// causes, and the stream's position.
struct run_end {
    std::string out;
    int lines_read;
    bool stopped;
    int read_error;
    int write_error;
    bool shrunk;
    long position;
    bool operator==(const run_end& other) const {
        return out == other.out && lines_read == other.lines_read && stopped == other.stopped &&
               read_error == other.read_error && write_error == other.write_error &&
               shrunk == other.shrunk && position == other.position;
    }
};

// Runs `size` bytes of `bytes` as the program runs its dump, through a
// stream buffer of `buffer_size` bytes, reads that `pattern` picks and a
// read that fails at `fail_at`, with at most `max_lines` records (and no
// more than the output block holds), writing the block to standard output
// once it holds more than `output_limit` bytes: through `work` if it is
// given, or else through `record_step` alone.
inline run_end run_to_end(void (*work)(run_state*), bool (*record_step)(run_state*),
                          const char* bytes, std::size_t size, std::size_t buffer_size,
                          unsigned pattern, std::size_t fail_at, int max_lines,
                          std::size_t output_limit = output_block_size - longest_line) {
    stream_source source{bytes, size, pattern, fail_at};
    std::vector<char> input_buffer(buffer_size);
    std::FILE* input = open_stream_source(&source, &input_buffer);
    // Exact heap blocks, so that AddressSanitizer catches a write past them.
    std::vector<char> line_buffer(line_buffer_size);
    std::vector<char> output(output_block_size);
    if (input == nullptr) {
        std::abort();
    }
    run_state run{
        input, line_buffer.data(), static_cast<off_t>(size), {output.data(), 0, output_limit}};
    constexpr int lines_in_block = static_cast<int>(output_block_size / longest_line) - 1;
    run.max_lines = std::min(max_lines, lines_in_block);
    if (work != nullptr) {
        work(&run);
    } else {
        while (record_step(&run)) {
        }
    }
    const run_end end{std::string(output.data(), run.output.used),
                      run.lines_read,
                      run.stopped,
                      run.read_error,
                      run.output.error,
                      run.shrunk,
                      stream_position(input, source)};
    std::fclose(input);
    return end;
}

}  // namespace line_scanner
